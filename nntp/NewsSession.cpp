// The news session from the start to QUIT: connect, login, group list, the walk through the groups
// (GroupScan), the Message-ID requests, the posting of the outgoing articles (NewsPosting).
#include "nntp/NewsSession.h"

#include <cstdio>

#include "core/Secret.h"
#include "core/SecretCommand.h"
#include "core/HostInstallation.h"
#include "core/Log.h"
#include "core/Text.h"
#include "net/ServerGreeting.h"
#include "nntp/ArticleReceipt.h"
#include "nntp/GroupList.h"
#include "nntp/GroupScan.h"
#include "nntp/NewsPosting.h"
#include "nntp/NewsRequests.h"
#include "spool/IncomingSpool.h"
#include "message/HeaderUtils.h"

namespace {

constexpr std::string_view ReportSender = "news-agent@localhost";
constexpr std::string_view ReportIdDomain = "@newgroups.bwagent.local";
// Where "NntpTls=auto" speaks TLS from the first byte.
constexpr int NntpTlsPort = 563;
// A capability line longer than this names nothing this client uses.
constexpr std::size_t CapabilityLineCap = 1024;

// The replies that let a step go on.
bool capabilitiesFollow(std::string_view reply) { return startsWith(reply, "101"); }
bool authenticated(std::string_view reply) { return startsWith(reply, "281"); }
bool groupListFollows(std::string_view reply) { return startsWith(reply, "215") || startsWith(reply, "231"); }

}  // namespace

NewsSession::NewsSession(AgentState& agent, int slot, const NewsSettings& settings)
    : agent_(agent), slot_(slot), settings_(settings), status_(slotWorkerStatus(agent, slot)),
      dialogue_(agent, status_), newsNumbers_(settings.nntpSpool, "N", ".MSG") {}

int NewsSession::connect() {
    // 200: posting allowed, 201: reading only.
    static constexpr GreetingStyle nntpGreeting{
        .protocol = "NNTP",
        .wellKnownTlsPort = NntpTlsPort,
        .accepted = [](std::string_view line) { return startsWith(line, "200") || startsWith(line, "201"); },
        .refusalShown = false};
    if (settings_.serverName.empty()) {
        log("No Nntp-Server specified", LogKind::Error);
        setInfo("No Nntp-Server specified");
        return 0;
    }
    log("NNTP Starting to " + settings_.serverName, LogKind::SessionStart);
    ServerReply welcome;
    if (!openAndGreet(agent_, dialogue_, nntpGreeting,
                      {.host = settings_.serverName, .port = settings_.nntpPort, .timeoutSeconds = settings_.nntpTimeOut,
                       .tls = settings_.nntpTls, .tlsComplaint = settings_.tlsComplaint},
                      welcome))
        return 0;
    return greeting();
}

// After a greeting that welcomes: TLS where wanted, then the login.
int NewsSession::greeting() {
    if (!upgradeToTls()) {
        // A TLS failure has its own line and status text already.
        if (dialogue_.failure() != DialogueFailure::TlsRefused) {
            log(std::string(dialogue_.failureText()) + " (STARTTLS)", LogKind::Warning);
            setInfo(dialogue_.failureText());
            markFailed();
        }
        dialogue_.close();
        return 0;
    }
    if (!authenticate()) {
        markFailed();
        quit();
        return 0;
    }
    status_.setConnected(true);
    log("NNTP Connection established", LogKind::Connection);
    playSound(agent_, "LOGON.WAV");
    return 1;
}

// Before AUTHINFO: STARTTLS where TLS is wanted and the connection is still in the clear. With
// "auto" that costs one CAPABILITIES; a server that does not know the command offers nothing.
int NewsSession::upgradeToTls() {
    if (!dialogue_.upgradeWanted(true)) return 1;
    bool offered = false;
    if (!startTlsListed(offered)) return 0;
    if (!dialogue_.upgradeWanted(offered)) return 1;
    if (!dialogue_.upgrade("STARTTLS", offered, [](std::string_view reply) { return startsWith(reply, "382"); }))
        return 0;
    // What the server offers may differ over TLS, so the protocol wants the list asked again.
    return startTlsListed(offered);
}

int NewsSession::startTlsListed(bool& offered) {
    offered = false;
    std::string reply;
    if (!dialogue_.ask("CAPABILITIES", reply, capabilitiesFollow))
        return dialogue_.broken() ? 0 : 1;
    std::string line;
    while (dialogue_.nextLine(line, CapabilityLineCap)) {
        if (equalsNoCase(blankField(line, 1), "STARTTLS")) offered = true;
    }
    return dialogue_.answerComplete() ? 1 : 0;
}

int NewsSession::authenticate() {
    if (settings_.nntpUser.empty()) return 1;
    log("Sending AUTHINFO USER", LogKind::Step);
    setTransfer("Authentication for " + settings_.nntpUser);
    std::string reply;
    if (dialogue_.ask("AUTHINFO USER " + settings_.nntpUser, reply, authenticated)) return 1;
    if (startsWith(reply, "381")) {
        std::string password = settings_.nntpPass;
        if (!settings_.nntpPasswordCommand.empty()
            && !secretFromCommand(agent_, status_, settings_.nntpPasswordCommand, settings_.nntpTimeOut, password))
            return 0;
        log("Sending AUTHINFO PASS", LogKind::Step);
        setTransfer("Sending Password");
        std::string command = "AUTHINFO PASS " + password;
        wipeSecret(password);
        bool accepted = dialogue_.ask(command, reply, authenticated);
        wipeSecret(command);
        if (accepted) return 1;
        log(reply, LogKind::Warning);
        setTransfer("No Permission");
        return 0;
    }
    if (startsWith(reply, "503")) {
        log(reply, LogKind::Warning);
        setTransfer("Timeout from Server");
        dialogue_.close();
        return 0;
    }
    log(reply, LogKind::Warning);
    setTransfer("No Permission");
    return 0;
}

// The list file is only changed for a list that arrived completely: the stamp of the new first
// line and the lines added take effect together, so that a list broken off is asked for again
// from the old stamp (or as a whole) next time rather than leaving groups unreported for good. The
// new file is the old one with the new first line and the lines added, written whole under a
// partial name and put in place once complete: a crash leaves the old list or the new one.
int NewsSession::updateGroupList() {
    setInfo("");
    // Opened as before (created when missing, so that a first list that fails leaves an empty file
    // asking for the whole list), to read the stamp and the lines to keep.
    platform::File file = openShared(agent_, settings_.groupListFile, slot_);
    if (!file.isOpen()) return 0;
    bool create = file.size() == 0;
    std::string firstLine = groupListFirstLine(platform::localNow());
    std::string command;
    if (create) {
        setTransfer("Creating List of Newsgroups");
        command = "LIST";
    } else {
        setTransfer("Updating List of Newsgroups");
        std::string fileStart(26, '\0');
        fileStart.resize(file.read(fileStart.data(), fileStart.size()));
        command = "NEWGROUPS " + stampOfGroupList(fileStart);
    }
    std::string reply;
    if (!dialogue_.ask(command, reply, groupListFollows)) {
        log(reply, LogKind::Warning);
        if (startsWith(reply, "480")) setTransfer("Authentification required");
        return 0;
    }

    GroupListCopy list(agent_, settings_.groupListFile, slot_, firstLine);
    if (create) list.add(firstLine + "\r\n");
    else list.addFileFromStart(file);
    file.close();
    SpoolFile report;
    int count = 0;
    std::string line;
    while (dialogue_.nextLine(line, LinePieceBytes)) {
        if (count == 0) report = writeNewGroupsMessage();
        ++count;
        setInfo(num(count) + " new Newsgroups");
        list.add(line + "\r\n");
        if (report.isOpen()) writeLocalLine(report, line);
    }
    bool complete = dialogue_.answerComplete();
    if (!complete) log("Connection lost during the group list", LogKind::Warning);
    // The report is in place, its name durable too, before the new stamp takes effect: a crash
    // between the two reports the groups twice rather than never.
    bool written = complete && list.makeDurable();
    if (written && report.isOpen() && endLocalMessage(agent_, report, slot_) == 1)
        agent_.spoolStorage->flushNames({report.name()});
    written = written && list.replace();
    if (!written) {
        discardSpoolFile(report);
        list.discard();
        markFailed();
        return 0;
    }
    return 1;
}

SpoolFile NewsSession::writeNewGroupsMessage() {
    SpoolFile report = createSpoolFile(agent_, settings_.nntpSpool, "M", ".MSG", slot_);
    if (!report.isOpen()) return report;
    log("Writing new group message: " + report.name(), LogKind::Info);
    platform::LocalTime now = platform::localNow();
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", platform::secondsSinceMidnight());
    std::string box = "<" + settings_.nntpReportInfo + ">";
    writeLocalLine(report, "HELO me");
    writeLocalLine(report, "RCPT TO: " + box);
    writeLocalLine(report, "DATA");
    writeLocalLine(report, dateHeaderLine());
    writeLocalLine(report, "To: " + box);
    writeLocalLine(report, "From: " + std::string(ReportSender) + " (TAVO " + agent_.version + ")");
    writeLocalLine(report, "Subject: New groups at " + settings_.serverName);
    writeLocalLine(report, "Message-ID: " + std::string(seconds) + zeroPadded(now.month, 2) + "-"
                               + zeroPadded(now.day, 2) + "-" + std::to_string(now.year) + std::string(ReportIdDomain));
    writeLocalLine(report, "");
    writeLocalLine(report, "");
    return report;
}

int NewsSession::scanGroupPointerFile() {
    GroupScan scan(agent_, slot_, settings_, dialogue_, newsNumbers_);
    return scan.scanPointerFile();
}

// Serving the Message-ID requests of the request base: every news request addressed to a box is
// asked for with ARTICLE <id>, stored as one rnews record in a news spool file of its own with the
// request's mode header in front, and marked done only once that file is on disk.
int NewsSession::serveRequests(const std::string& box) {
    if (!agent_.requestBaseFile.isOpen()) {
        log("Error Reading/Writing Requestbase", LogKind::Warning);
        return 0;
    }
    bool connectedHere = false;
    bool triedToConnect = dialogue_.isOpen();
    int count = requestCount(agent_);
    RequestRecord record;
    for (int recordNumber = 1; recordNumber <= count; ++recordNumber) {
        if (agent_.exitRequested != 0) break;
        if (!readRequest(agent_, recordNumber, record)) {
            log("Error Reading/Writing Requestbase", LogKind::Warning);
            return 0;
        }
        if (!requestForBox(record, box)) continue;
        if (!triedToConnect) {
            triedToConnect = true;
            connectedHere = connect() == 1;
        }
        if (!dialogue_.isOpen()) continue;
        int served = requestArticle(record.id, record.type);
        RequestRecord updated = served ? servedRequest(record, agent_.hostKind) : failedRequest(record);
        if (!writeRequest(agent_, recordNumber, updated)) {
            log("Error Reading/Writing Requestbase", LogKind::Warning);
            return 0;
        }
    }
    if (connectedHere) quit();
    return 1;
}

int NewsSession::requestArticle(const std::string& messageId, int type) {
    setTransfer("Request Article: " + messageId);
    setInfo("");
    bool sent = dialogue_.send("ARTICLE " + messageId);
    log("Request Article " + messageId, LogKind::Info);
    std::string reply;
    if (!sent || !dialogue_.readStatusLine(reply) || !startsWith(reply, "220")) {
        setInfo("Article not found");
        log("Article " + messageId + " not found.", LogKind::Warning);
        return 0;
    }
    setInfo("Article found");
    log("Read Article " + messageId, LogKind::Info);
    SpoolFile spoolFile = createSpoolFile(agent_, settings_.nntpSpool, "N", ".MSG", slot_, &newsNumbers_);
    ArticleCollector collector(swapFilePath(agent_, slot_));
    // The article is read to its end in any case: the dialogue must stay in step. Its size is not
    // known beforehand.
    ArticleReceipt received = receiveArticle(agent_, slot_, dialogue_, collector, false);
    if (received == ArticleReceipt::Broken) {
        log("Error Message-ID Request: " + messageId, LogKind::Warning);
        dialogue_.close();
        return 0;
    }
    if (received == ArticleReceipt::NotKept || !spoolFile.isOpen()) return 0;
    collector.prepend(requestModeHeader(agent_.hostKind, type));
    SpoolFileSink sink(spoolFile);
    // Without a batch list the file is on disk before it gets its name, so before the request is
    // marked done.
    if (!collector.writeRecord(sink) || !finishSpoolFile(agent_, spoolFile, slot_)) {
        log("Error Message-ID Request: " + messageId, LogKind::Warning);
        discardSpoolFile(spoolFile);
        return 0;
    }
    return 1;
}

int NewsSession::postOutgoing() {
    std::vector<std::string> names = outgoingArticleFiles(settings_);
    removeMarksWithoutArticle(settings_, names);
    if (names.empty()) {
        log("Nothing to send to " + settings_.serverName, LogKind::Info);
        setTransfer("");
        setInfo("");
        return 1;
    }
    if (!connect()) return 0;
    NewsPosting posting(agent_, slot_, settings_, dialogue_);
    int result = 1;
    int articleNumber = 0;
    for (const std::string& name : names) {
        // The worker says why once it stops; the remaining files wait for the next run.
        if (agent_.exitRequested != 0) {
            result = 0;
            break;
        }
        // After a lost connection the remaining files wait for the next run.
        if (!dialogue_.isOpen()) break;
        if (!posting.post(name, ++articleNumber)) result = 0;
    }
    quit();
    return result;
}

int NewsSession::quit() {
    setTransfer("Quit");
    std::string reply;
    bool gone = dialogue_.broken() || !dialogue_.send("QUIT") || !dialogue_.readStatusLine(reply);
    dialogue_.close();
    // A connection that is gone is no connection, whatever became of the QUIT.
    if (gone) status_.setConnected(false);
    if (gone) {
        log("NNTP to " + settings_.serverName + " already terminated", LogKind::Connection);
        return 0;
    }
    if (startsWith(reply, "205")) {
        status_.setConnected(false);
        setInfo("Disconnected");
        log("NNTP to " + settings_.serverName + " disconnected", LogKind::Connection);
        return 1;
    }
    log("NNTP to " + settings_.serverName + " not disconnected", LogKind::Error);
    markFailed();
    return 0;
}
