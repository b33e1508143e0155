// The dialogue with one server reads top to bottom: greeting, login, stat, uidl, scan one message,
// retrieve, delete, quit. Each step reports its own failure (log line, information text,
// pop3Failed) and returns 0, so the steps above it stay short.
#include "pop3/Pop3Worker.h"

#include <string>
#include <vector>

#include "core/AgentState.h"
#include "core/HostInstallation.h"
#include "core/LineConnection.h"
#include "core/Log.h"
#include "core/Text.h"
#include "nntp/RequestBase.h"
#include "pop3/HeaderScan.h"
#include "pop3/IncomingSpool.h"
#include "pop3/KeyIndex.h"
#include "pop3/MailFilterCall.h"
#include "pop3/Pop3Account.h"
#include "smtp/Digest.h"
#include "smtp/HeaderUtils.h"

namespace {

// The status block's flag for the console, the slot's flag for the exit code.
void markFailed(AgentState& agent) {
    agent.pop3Failed = 1;
    agent.slots[Pop3Slot].failed = 1;
}

bool isPositive(std::string_view reply) {
    return reply.substr(0, 3) == "+OK";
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

// The lines of a multi-line answer, counted into totalBytes by the reader. The connection hands
// a line longer than its buffer over in pieces; they are joined again here so that a long header
// line reaches the spool as the one line it was. A line the stream cut off is no line: the answer
// failed.
class ConnectionLines : public LineSource {
public:
    ConnectionLines(LineConnection& connection, AgentState& agent, bool countBytes)
        : connection_(connection), agent_(agent), countBytes_(countBytes) {}

    bool nextLine(std::string& line) override {
        connection_.readLine(line);
        while (!connection_.lastLineComplete()) {
            if (connection_.lastError() != 0 || connection_.endOfStream()) {
                failed_ = true;
                return false;
            }
            connection_.readLine(piece_);
            line += piece_;
        }
        if (countBytes_)
            agent_.totalBytes += static_cast<std::uint32_t>(line.size() + 2);
        return true;
    }
    bool failed() const { return failed_; }

private:
    LineConnection& connection_;
    AgentState& agent_;
    bool countBytes_;
    bool failed_ = false;
    std::string piece_;
};

class Pop3Session {
public:
    Pop3Session(AgentState& agent, const Pop3Account& account, KeyIndex& dupebase,
                KeyIndex& uidlBase, KeyIndex& fetchRequests, KeyIndex& deleteRequests, SpoolNumbers& spoolNumbers)
        : agent_(agent), account_(account), connection_(agent), dupebase_(dupebase),
          uidlBase_(uidlBase), fetchRequests_(fetchRequests), deleteRequests_(deleteRequests),
          spoolNumbers_(spoolNumbers) {}

    // Returns 0 when the worker must end (the UIDL list was refused), else 1.
    int run();

private:
    int connect();
    int greeting();
    int login(const std::string& timeStamp);
    int stat(int& count);
    int uidl(int& first);
    int scanMessage(int messageNumber);
    int readHeader(int messageNumber, HeaderScan& scan, bool& dupe, Disposition& disposition);
    int fetchMessage(int messageNumber, const HeaderScan& scan, const std::string& envelope, bool keep,
                     bool requested);
    int retrieve(int messageNumber, const std::string& envelope, bool requested);
    int deleteMessage(int messageNumber, bool keep, const std::string& messageId, bool requested);
    int flushSpoolFiles();
    int quit();

    int sendCommand(const std::string& command);
    std::string readReply();
    bool connectionFailed() const;
    // Marks the failure (and shows infoText when given); returns 0 for the caller to pass on.
    int fail(const std::string& infoText);
    std::string uidlKey(int messageNumber) const;
    SpoolTarget spoolTarget(const std::string& envelope, bool requested);

    AgentState& agent_;
    const Pop3Account& account_;
    LineConnection connection_;
    KeyIndex& dupebase_;
    KeyIndex& uidlBase_;
    KeyIndex& fetchRequests_;
    KeyIndex& deleteRequests_;
    SpoolNumbers& spoolNumbers_;
    std::vector<std::string> serverUids_;   // unique id of message n at index n
    std::vector<std::string> unflushedFiles_;   // spool files of this session not yet on disk
};

int Pop3Session::sendCommand(const std::string& command) {
    return connection_.send(command + "\r\n");
}

std::string Pop3Session::readReply() {
    std::string reply = connection_.readLine();
    agent_.totalBytes += static_cast<std::uint32_t>(reply.size() + 2);
    return reply;
}

bool Pop3Session::connectionFailed() const {
    return connection_.lastError() != 0 || !connection_.isOpen();
}

int Pop3Session::fail(const std::string& infoText) {
    if (!infoText.empty())
        agent_.pop3InfoText.set(infoText);
    markFailed(agent_);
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

int Pop3Session::run() {
    if (!connect())
        return 1;
    int count = 0;
    if (stat(count) && agent_.pop3StatisticOnly == 0 && count > 0) {
        int first = 1;
        if (!uidl(first))
            return 0;
        for (int messageNumber = first; messageNumber <= count; ++messageNumber) {
            agent_.pop3TransferText.set("Scanning Message" + num(messageNumber) + " (of" + num(count) + " Messages)");
            if (!scanMessage(messageNumber))
                break;
            if (agent_.exitRequested != 0) {
                agent_.pop3InfoText.set(agent_.exitMessage);
                break;
            }
        }
    }
    quit();
    return 1;
}

int Pop3Session::connect() {
    agent_.pop3Authenticated = 0;
    agent_.pop3TransferText.set("");
    agent_.pop3InfoText.set("Connecting ...");
    if (!connectionHandlesAvailable(agent_)) {
        logLine(agent_, "Not enough handles free", Pop3Slot, LogKind::Error);
        return 0;
    }
    connection_.open(account_.server, account_.port, 1000 * account_.timeoutSeconds);
    agent_.pop3Socket = connection_.socket();
    logLine(agent_, "IP: " + connection_.localAddress(), Pop3Slot, LogKind::Debug);
    return greeting();
}

int Pop3Session::greeting() {
    platform::sleepMs(1);
    std::string greetingLine = readReply();
    if (greetingLine.empty()) {
        fail("Host not found");
        logLine(agent_, "POP3 Server " + account_.server + " not found", Pop3Slot, LogKind::Warning);
        connection_.close();
        agent_.pop3Socket = platform::InvalidSocket;
        return 0;
    }
    if (!isPositive(greetingLine)) {
        // A server that refuses us at once gets its connection back now, not at the end of the run.
        logLine(agent_, greetingLine, Pop3Slot, LogKind::Warning);
        fail(greetingLine);
        connection_.close();
        agent_.pop3Socket = platform::InvalidSocket;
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

int Pop3Session::login(const std::string& timeStamp) {
    if (!timeStamp.empty()) {
        logLine(agent_, "Sending APOP", Pop3Slot, LogKind::Step);
        agent_.pop3TransferText.set("Authentication for " + account_.user);
        if (!sendCommand("APOP " + account_.user + " " + md5Hex(timeStamp + account_.password)))
            return fail("");
        std::string reply = readReply();
        logLine(agent_, reply, Pop3Slot, LogKind::Debug);
        if (isPositive(reply)) {
            logLine(agent_, "POP3 Authentication established", Pop3Slot, LogKind::Connection);
            agent_.pop3Authenticated = 1;
            agent_.pop3LoginSeen = 1;
            return 1;
        }
        logLine(agent_, reply, Pop3Slot, LogKind::Error);
        fail("No Permission, wrong Username/Password");
        return 0;
    }

    if (account_.user.empty())
        return 0;
    logLine(agent_, "Sending USER", Pop3Slot, LogKind::Step);
    agent_.pop3TransferText.set("Authentication for " + account_.user);
    if (!sendCommand("USER " + account_.user))
        return fail("");
    std::string reply = readReply();
    logLine(agent_, reply, Pop3Slot, LogKind::Debug);
    if (!isPositive(reply)) {
        logLine(agent_, reply, Pop3Slot, LogKind::Error);
        fail("No Permission, wrong User");
        return 0;
    }
    logLine(agent_, "Sending PASS", Pop3Slot, LogKind::Step);
    agent_.pop3TransferText.set("Sending Password");
    if (!sendCommand("PASS " + account_.password))
        return fail("");
    reply = readReply();
    logLine(agent_, reply, Pop3Slot, LogKind::Debug);
    if (!isPositive(reply)) {
        logLine(agent_, reply, Pop3Slot, LogKind::Error);
        fail("No Permission, wrong Password");
        return 0;
    }
    logLine(agent_, "POP3 Connection established", Pop3Slot, LogKind::Connection);
    agent_.pop3Authenticated = 1;
    agent_.pop3LoginSeen = 1;
    return 1;
}

int Pop3Session::stat(int& count) {
    agent_.pop3TransferText.set("Mailbox Status");
    agent_.pop3InfoText.set(" ");
    std::string reply = sendCommand("STAT") ? readReply() : std::string();
    if (!isPositive(reply)) {
        fail("Error on receiving Mailbox Status");
        logLine(agent_, "Error on receiving Mailbox Status", Pop3Slot, LogKind::Error);
        return 0;
    }
    count = static_cast<int>(leadingNumber(blankField(reply, 2)));
    long long bytes = leadingNumber(blankField(reply, 3));
    agent_.pop3MailboxBytes = static_cast<std::uint32_t>(bytes);
    std::string figures = std::to_string(count) + " Messages" + " with" + num(bytes) + " (Bytes)";
    agent_.pop3InfoText.set(figures);
    logLine(agent_, figures, Pop3Slot, LogKind::Statistics);
    return 1;
}

int Pop3Session::uidl(int& first) {
    agent_.pop3TransferText.set("Mailbox Information");
    agent_.pop3InfoText.set(" ");
    std::string reply = sendCommand("UIDL") ? readReply() : std::string();
    if (!isPositive(reply)) {
        fail("Error on receiving Mailbox Informations");
        logLine(agent_, "Error on receiving Mailbox Informations", Pop3Slot, LogKind::Statistics);
        return 0;
    }
    first = 1;
    serverUids_.clear();
    ConnectionLines lines(connection_, agent_, true);
    std::string line;
    while (lines.nextLine(line) && line != ".") {
        long long messageNumber = leadingNumber(blankField(line, 1));
        if (messageNumber < 1 || messageNumber > 10000000)
            continue;
        if (static_cast<std::size_t>(messageNumber) >= serverUids_.size())
            serverUids_.resize(static_cast<std::size_t>(messageNumber) + 1);
        serverUids_[static_cast<std::size_t>(messageNumber)] = blankField(line, 2);
        if (account_.keep && uidlBase_.contains(uidlKey(static_cast<int>(messageNumber))))
            first = static_cast<int>(messageNumber) + 1;
    }
    if (lines.failed()) {
        fail("Error on receiving Mailbox Informations");
        logLine(agent_, "Error on receiving Mailbox Informations", Pop3Slot, LogKind::Statistics);
        return 0;
    }
    if (first > 1 && account_.keep) {
        std::string onHold = std::to_string(first - 1) + " Messages" + " on Hold";
        agent_.pop3InfoText.set(onHold);
        logLine(agent_, onHold, Pop3Slot, LogKind::Statistics);
    }
    return 1;
}

int Pop3Session::readHeader(int messageNumber, HeaderScan& scan, bool& dupe, Disposition& disposition) {
    std::string command = "TOP" + num(messageNumber) + " 0";
    std::string reply = sendCommand(command) ? readReply() : std::string();
    if (!isPositive(reply)) {
        fail("");
        logLine(agent_, command, Pop3Slot, LogKind::Warning);
        logLine(agent_, reply, Pop3Slot, LogKind::Warning);
        return 0;
    }
    agent_.pop3MessageSize = static_cast<std::uint32_t>(leadingNumber(blankField(reply, 2)));
    ConnectionLines lines(connection_, agent_, true);
    std::string line;
    while (lines.nextLine(line) && line != ".") {
        if (scanHeaderLine(agent_, scan, line) == HeaderLine::MessageId && account_.keep
            && scan.messageId.size() > 2) {
            dupe = dupebase_.contains(scan.messageId);
            disposition = dupe ? Disposition::Skip : Disposition::Fetch;
        }
    }
    if (lines.failed())
        return fail("");
    return 1;
}

int Pop3Session::scanMessage(int messageNumber) {
    Disposition disposition = Disposition::Fetch;
    bool keep = account_.keep;
    bool requested = false;
    bool dupe = false;
    HeaderScan scan;
    scan.collectEntries = agent_.filterLoaded == 1;
    scan.useEnvelope = account_.useEnvelope;
    scan.envelope = account_.envelope;
    if (!readHeader(messageNumber, scan, dupe, disposition))
        return 0;

    if (scan.messageId.size() < 3) {
        scan.messageId = uidlKey(messageNumber);
        scan.headerText.insert(0, "Message-ID: " + scan.messageId + "\n");
    }
    if (agent_.pop3MessageSize == 0) {
        std::string reply = sendCommand("LIST" + num(messageNumber)) ? readReply() : std::string();
        if (connectionFailed())
            return fail("");
        if (isPositive(reply))
            agent_.pop3MessageSize = static_cast<std::uint32_t>(leadingNumber(blankField(reply, 3)));
    }
    std::uint32_t size = agent_.pop3MessageSize;

    if (agent_.hostKind == HostKind::Brightwell2 && scan.messageId.size() > 2) {
        if (fetchRequests_.contains(scan.messageId)) {
            disposition = Disposition::Fetch;
            requested = true;
            keep = !deleteRequests_.contains(scan.messageId);
        }
        if (!requested && deleteRequests_.contains(scan.messageId)) {
            disposition = Disposition::Kill;
            requested = true;
            logLine(agent_, messageLogText("Deleting:" + scan.messageId, scan.from, scan.subject), Pop3Slot,
                    LogKind::Message);
        }
    }

    std::string envelope = scan.envelope;
    if (!requested) {
        if (disposition == Disposition::Skip)
            logLine(agent_, "Message" + num(messageNumber) + " (" + toBracketForm(scan.from) + ") is a dupe, skipped",
                    Pop3Slot, LogKind::Info);
        if (account_.maximumSize > 0 && size > account_.maximumSize && disposition == Disposition::Fetch)
            disposition = Disposition::TooLong;
        if (agent_.filterLoaded == 1 && !dupe) {
            envelope = checkedEnvelope(agent_, envelope, account_.envelope);
            if (agent_.mailFilter != nullptr) {
                MailFilterCall call{envelope, scan.from, scan.subject, scan.messageId, &scan.entries,
                                    scan.headerText, size, disposition, spoolTarget(envelope, false)};
                agent_.mailFilter(agent_, call);
                envelope = call.envelope;
                disposition = call.disposition;
            }
        }
    }

    switch (disposition) {
    case Disposition::Fetch:
        if (fetchMessage(messageNumber, scan, envelope, keep, requested) != 1)
            return 0;
        if (keep) {
            if (scan.messageId.size() > 2)
                dupebase_.add(scan.messageId);
            uidlBase_.add(uidlKey(messageNumber));
        }
        break;
    case Disposition::Skip:
        agent_.pop3TransferText.set("Skipping Message" + num(messageNumber));
        break;
    case Disposition::TooLong:
        agent_.pop3TransferText.set("Message" + num(messageNumber) + " too long");
        agent_.pop3FilteredCount += 1;
        writeNotice(agent_, spoolTarget(envelope, false), tooLongNotice(size, scan.headerText));
        logLine(agent_, messageLogText("Message to long: " + scan.messageId, scan.from, scan.subject), Pop3Slot,
                LogKind::Message);
        break;
    case Disposition::Kill:
        agent_.pop3TransferText.set("Killing Message" + num(messageNumber));
        if (!deleteMessage(messageNumber, false, scan.messageId, requested))
            return 0;
        break;
    }
    return 1;
}

int Pop3Session::fetchMessage(int messageNumber, const HeaderScan& scan, const std::string& envelope, bool keep,
                              bool requested) {
    std::string logText = messageLogText("Message" + num(messageNumber) + " " + scan.messageId, scan.from, scan.subject);
    if (!retrieve(messageNumber, envelope, requested)) {
        logLine(agent_, logText, Pop3Slot, LogKind::Warning);
        return 0;
    }
    logLine(agent_, logText, Pop3Slot, LogKind::Info);
    if (requested)
        markMailRequestDone(agent_, scan.messageId);
    return deleteMessage(messageNumber, keep, scan.messageId, false);
}

int Pop3Session::retrieve(int messageNumber, const std::string& envelope, bool requested) {
    std::string command = "RETR" + num(messageNumber);
    std::string reply = sendCommand(command) ? readReply() : std::string();
    if (!isPositive(reply)) {
        fail("");
        logLine(agent_, command, Pop3Slot, LogKind::Warning);
        logLine(agent_, reply, Pop3Slot, LogKind::Warning);
        return 0;
    }
    agent_.pop3MessageBytes = 0;
    agent_.pop3TransferText.set("%RcvdBytes%");
    ConnectionLines lines(connection_, agent_, false);
    // The spool file becomes visible only complete; only then may DELE follow. Its way to the
    // disk comes before QUIT (see quit).
    if (!writeSpoolMessage(agent_, spoolTarget(envelope, requested), lines)) {
        if (lines.failed())
            fail("");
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
    agent_.pop3TransferText.set(text);
    logLine(agent_, text, Pop3Slot, LogKind::Debug);
    std::string reply = sendCommand("DELE" + num(messageNumber)) ? readReply() : std::string();
    if (reply.empty() && connectionFailed())
        return fail("");
    logLine(agent_, reply, Pop3Slot, LogKind::Debug);
    agent_.pop3TransferText.set(reply);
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
    std::vector<std::string> files;
    for (std::string& name : unflushedFiles_) {
        if (agent_.spoolStorage->exists(name))
            files.push_back(std::move(name));
    }
    unflushedFiles_.clear();
    if (files.empty() || agent_.spoolStorage->flushToDisk(files))
        return 1;
    logLine(agent_, "Error writing the spool files to disk, messages left on the server", Pop3Slot, LogKind::Error);
    markFailed(agent_);
    std::string reply = sendCommand("RSET") ? readReply() : std::string();
    logLine(agent_, reply, Pop3Slot, LogKind::Debug);
    return isPositive(reply) ? 1 : 0;
}

int Pop3Session::quit() {
    agent_.pop3TransferText.set("Quit");
    // Without a positive RSET the deletions still stand: the connection is dropped without QUIT.
    bool mayQuit = flushSpoolFiles() == 1;
    std::string reply = mayQuit && sendCommand("QUIT") ? readReply() : std::string();
    connection_.close();
    agent_.pop3Socket = platform::InvalidSocket;
    if (isPositive(reply)) {
        agent_.pop3Authenticated = 0;
        agent_.pop3InfoText.set("Disconnected");
        logLine(agent_, "POP3 to " + account_.server + " disconnected", Pop3Slot, LogKind::Connection);
        return 1;
    }
    markFailed(agent_);
    logLine(agent_, "POP3 to " + account_.server + " already terminated", Pop3Slot, LogKind::Connection);
    return 0;
}

bool pop3Disabled(const AgentState& agent) {
    std::string servers = trimBlanks(agent.mail.pop3Servers);
    return agent.pop3Enabled == 0 || servers.empty() || equalsNoCase(servers, "disabled");
}

}  // namespace

void pop3WorkerMain(AgentState& agent, int /*slot*/) {
    agent.pop3InfoText.set("Reading configuration");
    if (pop3Disabled(agent)) {
        agent.pop3InfoText.set("Disabled");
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
        agent.pop3ServerName.set(account.server);
        agent.pop3KeepOnServer = account.keep ? 1 : 0;

        if (skipped) {
            logLine(agent, "Skipping configuration", Pop3Slot, LogKind::Warning);
        } else {
            agent.pop3SpoolDirectory.set(account.spoolDirectory);
            logLine(agent, "POP3 Starting to " + account.server, Pop3Slot, LogKind::SessionStart);
            SpoolNumbers spoolNumbers(account.spoolDirectory, "M", ".MSG");
            Pop3Session session(agent, account, dupebase, uidlBase, fetchRequests, deleteRequests,
                                spoolNumbers);
            if (!session.run())
                return;
        }
        if (agent.exitRequested != 0) {
            agent.pop3InfoText.set(agent.exitMessage);
            logLine(agent, agent.exitMessage, Pop3Slot, LogKind::Warning);
            return;
        }
    }
}
