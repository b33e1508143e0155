// The dialogue with one server reads top to bottom: greeting, login, stat, uidl, scan one message,
// retrieve, delete, quit. Each step reports its own failure (log line, information text, the
// failed flags) and returns 0, so the steps above it stay short. The machinery of the dialogue
// (pieces, byte counts, the socket for the kill keys, naming a failure) is ServerDialogue's.
#include "pop3/Pop3Worker.h"

#include <string>
#include <vector>

#include "core/AgentState.h"
#include "core/HostInstallation.h"
#include "core/Log.h"
#include "core/ServerDialogue.h"
#include "core/Text.h"
#include "core/WorkerStatus.h"
#include "nntp/RequestBase.h"
#include "pop3/HeaderScan.h"
#include "pop3/IncomingSpool.h"
#include "pop3/KeyIndex.h"
#include "pop3/MailFilterCall.h"
#include "pop3/MessageDecision.h"
#include "pop3/Pop3Account.h"
#include "smtp/Digest.h"
#include "smtp/HeaderUtils.h"

namespace {

// A unique id longer than this is no id a server gives (at most 70 characters); the rest of such
// a line is dropped.
constexpr std::size_t UidlLineCap = 1024;

bool isPositive(std::string_view reply) {
    return reply.substr(0, 3) == "+OK";
}

// A reply as the log shows it: an empty line from the server (or none at all) is said, never
// logged as a blank line.
std::string loggedReply(const std::string& reply) {
    return reply.empty() ? "(no reply)" : reply;
}

// "<text>" CR LF three TABs "├ from: ..." CR LF three TABs "└ Subject: ..." (code page 437 box
// characters).
std::string messageLogText(std::string_view head, std::string_view from, std::string_view subject) {
    std::string text(head);
    text += "\r\n\t\t\t\xC3 from: " + toBracketForm(from);
    text += "\r\n\t\t\t\xC0 Subject: ";
    text += subject;
    return text;
}

// The APOP time stamp of a greeting: from the first "<" to the first ">" after it, taken as one
// opaque text (servers put "=", "+" and "/" in it); only a greeting with an at sign has one.
std::string apopTimeStamp(std::string_view greeting) {
    if (greeting.find('@') == std::string_view::npos)
        return {};
    std::size_t open = greeting.find('<');
    if (open == std::string_view::npos)
        return {};
    std::size_t close = greeting.find('>', open);
    if (close == std::string_view::npos)
        return {};
    return std::string(greeting.substr(open, close - open + 1));
}

// The message after a positive RETR, straight from the dialogue to the spool writer, which counts
// the bytes itself.
class RetrievedMessage : public MessageSource {
public:
    explicit RetrievedMessage(ServerDialogue& dialogue) : dialogue_(dialogue) { dialogue_.setCountingBytes(false); }
    ~RetrievedMessage() override { dialogue_.setCountingBytes(true); }
    bool nextPiece(AnswerPiece& piece) override { return dialogue_.nextPiece(piece); }
    bool complete() const override { return dialogue_.answerComplete(); }

private:
    ServerDialogue& dialogue_;
};

enum class AccountOutcome {
    Served,        // the account's session ran (however it went); the next account follows
    WorkerEnds,    // the unique-id list was refused: no QUIT, no further account
};

class Pop3Session {
public:
    Pop3Session(AgentState& agent, const Pop3Account& account, KeyIndex& dupebase, KeyIndex& uidlBase,
                KeyIndex& fetchRequests, KeyIndex& deleteRequests, SpoolNumbers& spoolNumbers)
        : agent_(agent), status_(pop3WorkerStatus(agent)), account_(account), dialogue_(agent, status_),
          dupebase_(dupebase), uidlBase_(uidlBase), fetchRequests_(fetchRequests), deleteRequests_(deleteRequests),
          spoolNumbers_(spoolNumbers) {}

    AccountOutcome run();

private:
    int connect();
    int greeting();
    int login(const std::string& timeStamp);
    int stat(int& count);
    int uidl(int& first);
    int scanMessage(int messageNumber);
    int readHeader(int messageNumber, HeaderScan& scan, bool& dupe);
    int messageSize(int messageNumber);
    int fetchMessage(int messageNumber, const HeaderScan& scan, const MessageDecision& decision);
    int retrieve(int messageNumber, const std::string& envelope, bool requested);
    int deleteMessage(int messageNumber, bool keep, const std::string& messageId, bool requested);
    int flushSpoolFiles();
    int quit();

    // The command's reply line (empty when none came).
    std::string command(const std::string& text);
    // The dialogue broke off during `step` (a command, without its secret): one clear log line,
    // the failure shown, both flags set. Returns 0 for the caller to pass on.
    int connectionFailed(const std::string& step);
    // A refusal: shows the text and sets both flags. Returns 0.
    int refused(const std::string& infoText);
    std::string uidlKey(int messageNumber) const;
    SpoolTarget spoolTarget(const std::string& envelope, bool requested);

    AgentState& agent_;
    WorkerStatus status_;
    const Pop3Account& account_;
    ServerDialogue dialogue_;
    KeyIndex& dupebase_;
    KeyIndex& uidlBase_;
    KeyIndex& fetchRequests_;
    KeyIndex& deleteRequests_;
    SpoolNumbers& spoolNumbers_;
    std::vector<std::string> serverUids_;       // unique id of message n at index n
    std::vector<std::string> unflushedFiles_;   // spool files of this session not yet on disk
};

std::string Pop3Session::command(const std::string& text) {
    std::string reply;
    if (dialogue_.send(text))
        dialogue_.readStatusLine(reply);
    return reply;
}

int Pop3Session::connectionFailed(const std::string& step) {
    std::string text = dialogue_.failureText();
    if (text.empty())
        text = dialogueFailureText(DialogueFailure::ConnectionLost);
    logLine(agent_, text + " (" + step + ")", Pop3Slot, LogKind::Warning);
    status_.setInfo(text);
    status_.markFailed();
    return 0;
}

int Pop3Session::refused(const std::string& infoText) {
    status_.setInfo(infoText);
    status_.markFailed();
    return 0;
}

std::string Pop3Session::uidlKey(int messageNumber) const {
    std::string uid = messageNumber < static_cast<int>(serverUids_.size()) ? serverUids_[messageNumber] : "";
    return "<" + uid + "@" + account_.user + "." + account_.server + ".tavo>";
}

SpoolTarget Pop3Session::spoolTarget(const std::string& envelope, bool requested) {
    SpoolTarget target;
    target.spoolDirectory = account_.spoolDirectory;
    target.serverName = account_.server;
    target.envelope = envelope;
    target.requested = requested;
    target.numbers = &spoolNumbers_;
    target.unflushedFiles = &unflushedFiles_;
    return target;
}

AccountOutcome Pop3Session::run() {
    if (!connect())
        return AccountOutcome::Served;
    int count = 0;
    if (stat(count) && agent_.pop3StatisticOnly == 0 && count > 0) {
        int first = 1;
        if (!uidl(first))
            return AccountOutcome::WorkerEnds;
        for (int messageNumber = first; messageNumber <= count; ++messageNumber) {
            status_.setTransfer("Scanning Message" + num(messageNumber) + " (of" + num(count) + " Messages)");
            if (!scanMessage(messageNumber))
                break;
            if (agent_.exitRequested != 0) {
                status_.setInfo(agent_.exitMessage);
                break;
            }
        }
    }
    quit();
    return AccountOutcome::Served;
}

int Pop3Session::connect() {
    agent_.pop3Authenticated = 0;
    status_.setTransfer("");
    status_.setInfo("Connecting ...");
    if (!connectionHandlesAvailable(agent_)) {
        logLine(agent_, "Not enough handles free", Pop3Slot, LogKind::Error);
        return 0;
    }
    // A server that cannot be reached is reported like one that never greets.
    dialogue_.open(account_.server, account_.port, 1000 * account_.timeoutSeconds);
    logLine(agent_, "IP: " + dialogue_.localAddress(), Pop3Slot, LogKind::Debug);
    return greeting();
}

int Pop3Session::greeting() {
    platform::sleepMs(1);
    std::string greetingLine;
    if (dialogue_.isOpen())
        dialogue_.readStatusLine(greetingLine);
    if (greetingLine.empty()) {
        refused("Host not found");
        logLine(agent_, "POP3 Server " + account_.server + " not found", Pop3Slot, LogKind::Warning);
        dialogue_.close();
        return 0;
    }
    if (!isPositive(greetingLine)) {
        // A server that refuses us at once gets its connection back now, not at the end of the run.
        logLine(agent_, greetingLine, Pop3Slot, LogKind::Warning);
        refused(greetingLine);
        dialogue_.close();
        return 0;
    }
    logLine(agent_, greetingLine, Pop3Slot, LogKind::Info);
    std::string timeStamp = account_.apop ? apopTimeStamp(greetingLine) : std::string();
    if (!login(timeStamp)) {
        quit();
        return 0;
    }
    playSound(agent_, "LOGON.WAV");
    return 1;
}

// A connection that breaks during the login is reported as what it is, never as a wrong password.
int Pop3Session::login(const std::string& timeStamp) {
    if (!timeStamp.empty()) {
        logLine(agent_, "Sending APOP", Pop3Slot, LogKind::Step);
        status_.setTransfer("Authentication for " + account_.user);
        std::string reply = command("APOP " + account_.user + " " + md5Hex(timeStamp + account_.password));
        if (dialogue_.failure() != DialogueFailure::None)
            return connectionFailed("APOP");
        logLine(agent_, loggedReply(reply), Pop3Slot, LogKind::Debug);
        if (isPositive(reply)) {
            logLine(agent_, "POP3 Authentication established", Pop3Slot, LogKind::Connection);
            agent_.pop3Authenticated = 1;
            agent_.pop3LoginSeen = 1;
            return 1;
        }
        logLine(agent_, loggedReply(reply), Pop3Slot, LogKind::Error);
        return refused("No Permission, wrong Username/Password");
    }

    if (account_.user.empty())
        return 0;
    logLine(agent_, "Sending USER", Pop3Slot, LogKind::Step);
    status_.setTransfer("Authentication for " + account_.user);
    std::string reply = command("USER " + account_.user);
    if (dialogue_.failure() != DialogueFailure::None)
        return connectionFailed("USER");
    logLine(agent_, loggedReply(reply), Pop3Slot, LogKind::Debug);
    if (!isPositive(reply)) {
        logLine(agent_, loggedReply(reply), Pop3Slot, LogKind::Error);
        return refused("No Permission, wrong User");
    }
    logLine(agent_, "Sending PASS", Pop3Slot, LogKind::Step);
    status_.setTransfer("Sending Password");
    reply = command("PASS " + account_.password);
    if (dialogue_.failure() != DialogueFailure::None)
        return connectionFailed("PASS");
    logLine(agent_, loggedReply(reply), Pop3Slot, LogKind::Debug);
    if (!isPositive(reply)) {
        logLine(agent_, loggedReply(reply), Pop3Slot, LogKind::Error);
        return refused("No Permission, wrong Password");
    }
    logLine(agent_, "POP3 Connection established", Pop3Slot, LogKind::Connection);
    agent_.pop3Authenticated = 1;
    agent_.pop3LoginSeen = 1;
    return 1;
}

int Pop3Session::stat(int& count) {
    status_.setTransfer("Mailbox Status");
    status_.setInfo(" ");
    std::string reply = command("STAT");
    if (dialogue_.failure() != DialogueFailure::None)
        return connectionFailed("STAT");
    if (!isPositive(reply)) {
        refused("Error on receiving Mailbox Status");
        logLine(agent_, "Error on receiving Mailbox Status", Pop3Slot, LogKind::Error);
        return 0;
    }
    count = static_cast<int>(leadingNumber(blankField(reply, 2)));
    long long bytes = leadingNumber(blankField(reply, 3));
    agent_.pop3MailboxBytes = static_cast<std::uint32_t>(bytes);
    std::string figures = std::to_string(count) + " Messages" + " with" + num(bytes) + " (Bytes)";
    status_.setInfo(figures);
    logLine(agent_, figures, Pop3Slot, LogKind::Statistics);
    return 1;
}

int Pop3Session::uidl(int& first) {
    status_.setTransfer("Mailbox Information");
    status_.setInfo(" ");
    std::string reply = command("UIDL");
    if (dialogue_.failure() != DialogueFailure::None)
        return connectionFailed("UIDL");
    if (!isPositive(reply)) {
        refused("Error on receiving Mailbox Informations");
        logLine(agent_, "Error on receiving Mailbox Informations", Pop3Slot, LogKind::Statistics);
        return 0;
    }
    first = 1;
    serverUids_.clear();
    std::string line;
    while (dialogue_.nextLine(line, UidlLineCap)) {
        long long messageNumber = leadingNumber(blankField(line, 1));
        if (messageNumber < 1 || messageNumber > 10000000)
            continue;
        if (static_cast<std::size_t>(messageNumber) >= serverUids_.size())
            serverUids_.resize(static_cast<std::size_t>(messageNumber) + 1);
        serverUids_[static_cast<std::size_t>(messageNumber)] = blankField(line, 2);
        if (account_.keep && uidlBase_.contains(uidlKey(static_cast<int>(messageNumber))))
            first = static_cast<int>(messageNumber) + 1;
    }
    if (!dialogue_.answerComplete())
        return connectionFailed("UIDL");
    if (first > 1 && account_.keep) {
        std::string onHold = std::to_string(first - 1) + " Messages" + " on Hold";
        status_.setInfo(onHold);
        logLine(agent_, onHold, Pop3Slot, LogKind::Statistics);
    }
    return 1;
}

int Pop3Session::readHeader(int messageNumber, HeaderScan& scan, bool& dupe) {
    std::string topCommand = "TOP" + num(messageNumber) + " 0";
    std::string reply = command(topCommand);
    if (dialogue_.failure() != DialogueFailure::None)
        return connectionFailed(topCommand);
    if (!isPositive(reply)) {
        status_.markFailed();
        logLine(agent_, topCommand, Pop3Slot, LogKind::Warning);
        logLine(agent_, loggedReply(reply), Pop3Slot, LogKind::Warning);
        return 0;
    }
    agent_.pop3MessageSize = static_cast<std::uint32_t>(leadingNumber(blankField(reply, 2)));
    std::string line;
    while (dialogue_.nextLine(line, HeaderLineCap)) {
        if (scanHeaderLine(agent_, scan, line) == HeaderLine::MessageId && account_.keep
            && scan.messageId.size() > 2)
            dupe = dupebase_.contains(scan.messageId);
    }
    if (!dialogue_.answerComplete())
        return connectionFailed(topCommand);
    return 1;
}

// The size of a message whose TOP reply did not say it.
int Pop3Session::messageSize(int messageNumber) {
    std::string listCommand = "LIST" + num(messageNumber);
    std::string reply = command(listCommand);
    if (dialogue_.failure() != DialogueFailure::None)
        return connectionFailed(listCommand);
    if (isPositive(reply))
        agent_.pop3MessageSize = static_cast<std::uint32_t>(leadingNumber(blankField(reply, 3)));
    return 1;
}

int Pop3Session::scanMessage(int messageNumber) {
    HeaderScan scan;
    scan.collectEntries = agent_.filterLoaded == 1;
    scan.useEnvelope = account_.useEnvelope;
    scan.envelope = account_.envelope;
    bool dupe = false;
    if (!readHeader(messageNumber, scan, dupe))
        return 0;
    if (scan.messageId.size() < 3) {
        scan.messageId = uidlKey(messageNumber);
        scan.headerText.insert(0, "Message-ID: " + scan.messageId + "\n");
    }
    if (agent_.pop3MessageSize == 0 && !messageSize(messageNumber))
        return 0;
    std::uint32_t size = agent_.pop3MessageSize;

    MessageFlags flags;
    flags.dupe = dupe;
    if (agent_.hostKind == HostKind::Brightwell2 && scan.messageId.size() > 2) {
        flags.fetchRequested = fetchRequests_.contains(scan.messageId);
        flags.deleteRequested = deleteRequests_.contains(scan.messageId);
    }
    flags.keep = account_.keep;
    flags.maximumSize = account_.maximumSize;
    flags.filterLoaded = agent_.filterLoaded == 1;
    MessageDecision decision = decideMessage(scan, size, flags, [this](MailFilterCall& call) {
        call.envelope = checkedEnvelope(agent_, call.envelope, account_.envelope);
        call.noticeTarget = spoolTarget(call.envelope, false);
        if (agent_.mailFilter != nullptr)
            agent_.mailFilter(agent_, call);
    });

    if (decision.requested && decision.disposition == Disposition::Kill)
        logLine(agent_, messageLogText("Deleting:" + scan.messageId, scan.from, scan.subject), Pop3Slot,
                LogKind::Message);
    if (!decision.requested && dupe)
        logLine(agent_, "Message" + num(messageNumber) + " (" + toBracketForm(scan.from) + ") is a dupe, skipped",
                Pop3Slot, LogKind::Info);

    switch (decision.disposition) {
    case Disposition::Fetch:
        if (fetchMessage(messageNumber, scan, decision) != 1)
            return 0;
        if (decision.keep) {
            if (scan.messageId.size() > 2)
                dupebase_.add(scan.messageId);
            uidlBase_.add(uidlKey(messageNumber));
        }
        break;
    case Disposition::Skip:
        status_.setTransfer("Skipping Message" + num(messageNumber));
        break;
    case Disposition::TooLong:
        status_.setTransfer("Message" + num(messageNumber) + " too long");
        agent_.pop3FilteredCount += 1;
        writeNotice(agent_, spoolTarget(decision.envelope, false), tooLongNotice(size, scan.headerText));
        logLine(agent_, messageLogText("Message to long: " + scan.messageId, scan.from, scan.subject), Pop3Slot,
                LogKind::Message);
        break;
    case Disposition::Kill:
        status_.setTransfer("Killing Message" + num(messageNumber));
        if (!deleteMessage(messageNumber, false, scan.messageId, decision.requested))
            return 0;
        break;
    }
    return 1;
}

int Pop3Session::fetchMessage(int messageNumber, const HeaderScan& scan, const MessageDecision& decision) {
    std::string logText = messageLogText("Message" + num(messageNumber) + " " + scan.messageId, scan.from, scan.subject);
    if (!retrieve(messageNumber, decision.envelope, decision.requested)) {
        logLine(agent_, logText, Pop3Slot, LogKind::Warning);
        return 0;
    }
    logLine(agent_, logText, Pop3Slot, LogKind::Info);
    if (decision.requested)
        markMailRequestDone(agent_, scan.messageId);
    return deleteMessage(messageNumber, decision.keep, scan.messageId, false);
}

int Pop3Session::retrieve(int messageNumber, const std::string& envelope, bool requested) {
    std::string retrCommand = "RETR" + num(messageNumber);
    std::string reply = command(retrCommand);
    if (dialogue_.failure() != DialogueFailure::None)
        return connectionFailed(retrCommand);
    if (!isPositive(reply)) {
        status_.markFailed();
        logLine(agent_, retrCommand, Pop3Slot, LogKind::Warning);
        logLine(agent_, loggedReply(reply), Pop3Slot, LogKind::Warning);
        return 0;
    }
    status_.resetItemBytes();
    status_.setTransfer("%RcvdBytes%");
    RetrievedMessage message(dialogue_);
    // The spool file becomes visible only complete; only then may DELE follow. Its way to the
    // disk comes before QUIT (see flushSpoolFiles).
    if (!writeSpoolMessage(agent_, spoolTarget(envelope, requested), message)) {
        if (!message.complete())
            return connectionFailed(retrCommand);
        return 0;
    }
    agent_.pop3NewMail = 1;
    playSound(agent_, "NEWMAIL.WAV");
    return 1;
}

int Pop3Session::deleteMessage(int messageNumber, bool keep, const std::string& messageId, bool requested) {
    if (keep)
        return 1;
    std::string text = "Deleting Message" + num(messageNumber);
    status_.setTransfer(text);
    logLine(agent_, text, Pop3Slot, LogKind::Debug);
    std::string deleCommand = "DELE" + num(messageNumber);
    std::string reply = command(deleCommand);
    if (dialogue_.failure() != DialogueFailure::None)
        return connectionFailed(deleCommand);
    // The reply is shown, not judged.
    logLine(agent_, loggedReply(reply), Pop3Slot, LogKind::Debug);
    status_.setTransfer(reply);
    if (requested)
        markMailRequestDone(agent_, messageId);
    return 1;
}

// A server removes the messages marked with DELE only when the session ends with QUIT; a session
// that ends any other way deletes nothing. So DELE may follow each spool file as soon as it is
// complete under its final name, and the files of the whole session go to disk in one flush here,
// before QUIT. Should that flush fail, RSET takes the deletions back and the server keeps every
// message; the files stay in the spool, since a message fetched twice is better than one lost.
// A file the host has already imported (and removed) is the host's now and no cause for RSET.
int Pop3Session::flushSpoolFiles() {
    SpoolStorage& storage = *agent_.spoolStorage;
    std::vector<std::string> files;
    for (std::string& name : unflushedFiles_) {
        if (storage.exists(name))
            files.push_back(std::move(name));
    }
    unflushedFiles_.clear();
    if (files.empty() || storage.flushToDisk(files))
        return 1;
    logLine(agent_, "Error writing the spool files to disk, messages left on the server", Pop3Slot, LogKind::Error);
    status_.markFailed();
    std::string reply = command("RSET");
    logLine(agent_, loggedReply(reply), Pop3Slot, LogKind::Debug);
    return isPositive(reply) ? 1 : 0;
}

int Pop3Session::quit() {
    status_.setTransfer("Quit");
    // Without a positive RSET the deletions still stand: the connection is dropped without QUIT.
    bool mayQuit = flushSpoolFiles() == 1;
    std::string reply = mayQuit ? command("QUIT") : std::string();
    dialogue_.close();
    if (isPositive(reply)) {
        agent_.pop3Authenticated = 0;
        status_.setInfo("Disconnected");
        logLine(agent_, "POP3 to " + account_.server + " disconnected", Pop3Slot, LogKind::Connection);
        return 1;
    }
    status_.markFailed();
    logLine(agent_, "POP3 to " + account_.server + " already terminated", Pop3Slot, LogKind::Connection);
    return 0;
}

bool pop3Disabled(const AgentState& agent) {
    std::string servers = trimBlanks(agent.mail.pop3Servers);
    return agent.pop3Enabled == 0 || servers.empty() || equalsNoCase(servers, "disabled");
}

}  // namespace

void pop3WorkerMain(AgentState& agent, int /*slot*/) {
    WorkerStatus status = pop3WorkerStatus(agent);
    status.setInfo("Reading configuration");
    if (pop3Disabled(agent)) {
        status.setInfo("Disabled");
        return;
    }
    // The bases stay texts in their stored form; the indexes beside them answer the per-message
    // lookups of a large mailbox in constant time.
    KeyIndex dupebase(agent.mailDupebase);
    KeyIndex uidlBase(agent.uidlBase);
    KeyIndex fetchRequests(agent.fetchRequests);
    KeyIndex deleteRequests(agent.deleteRequests);

    std::size_t accountCount = pop3AccountCount(agent.mail);
    for (std::size_t index = 1; index <= accountCount; ++index) {
        Pop3Account account = pop3Account(agent.mail, index, agent.hostKind);
        bool skipped = account.server.empty();
        std::string directory = account.spoolDirectory.substr(0, account.spoolDirectory.size() - 1);
        if (!platform::directoryExists(directory)) {
            logLine(agent, "Missing directory: " + account.spoolDirectory, Pop3Slot, LogKind::Error);
            skipped = true;
        }
        agent.pop3MailboxBytes = 0;
        agent.pop3MessageSize = 0;
        agent.pop3MessageBytes = 0;
        status.setServer(account.server);
        agent.pop3KeepOnServer = account.keep ? 1 : 0;

        if (skipped) {
            logLine(agent, "Skipping configuration", Pop3Slot, LogKind::Warning);
        } else {
            agent.pop3SpoolDirectory.set(account.spoolDirectory);
            logLine(agent, "POP3 Starting to " + account.server, Pop3Slot, LogKind::SessionStart);
            SpoolNumbers spoolNumbers(account.spoolDirectory, "M", ".MSG");
            Pop3Session session(agent, account, dupebase, uidlBase, fetchRequests, deleteRequests, spoolNumbers);
            if (session.run() == AccountOutcome::WorkerEnds)
                return;
        }
        if (agent.exitRequested != 0) {
            status.setInfo(agent.exitMessage);
            logLine(agent, agent.exitMessage, Pop3Slot, LogKind::Warning);
            return;
        }
    }
}
