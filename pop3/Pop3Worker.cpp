// The POP3 worker: every account of the main configuration in turn, each in a session whose
// dialogue reads top to bottom: greeting, login, stat, capabilities, uidl, scan one message,
// retrieve, delete, quit. A server that takes commands in flight gets the same steps with the
// headers, messages and deletions of the next messages asked for while the current one is read
// (ReadAhead); every decision is still taken in message order on what one command at a time would
// have known, so the spool, the log and the server end up the same. Each step reports its own
// failure (log line, information text, the failed flags) and returns 0, so the steps above it stay
// short. The machinery of the dialogue (pieces, byte counts, the socket for the kill keys, naming a
// failure) is ServerDialogue's, the window of commands in flight CommandWindow's.
#include "pop3/Pop3Worker.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/AgentState.h"
#include "core/HostInstallation.h"
#include "core/Log.h"
#include "core/Text.h"
#include "core/TreeLogText.h"
#include "core/WorkerStatus.h"
#include "core/RequestBase.h"
#include "core/Secret.h"
#include "core/SecretCommand.h"
#include "message/HeaderScan.h"
#include "net/ServerGreeting.h"
#include "spool/IncomingSpool.h"
#include "pop3/KeyIndex.h"
#include "pop3/MailFilterCall.h"
#include "pop3/MessageDecision.h"
#include "pop3/Pop3Account.h"
#include "pop3/Pop3Protocol.h"
#include "pop3/Pop3Session.h"
#include "pop3/RetrievedMessage.h"
#include "message/Digest.h"
#include "message/HeaderUtils.h"

namespace {

// A reply as the log shows it: an empty line from the server (or none at all) is said, never
// logged as a blank line.
std::string loggedReply(const std::string& reply) {
    return reply.empty() ? "(no reply)" : reply;
}

std::string messageLogText(std::string_view head, std::string_view from, std::string_view subject) {
    return treeLogText(std::string(head), {{"from", toBracketForm(from)}, {"Subject", subject}});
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

// The window of commands in flight on a server that takes them (PIPELINING). The commands are a
// few bytes each, and their bytes stay far below any socket buffer: whatever the server does while
// its answers wait to be read, every send of ours finds room, so the exchange cannot deadlock. The
// answers expected in flight (sizes from LIST): enough to keep a long link busy, little enough that
// a stop or a fault reads little in vain.
constexpr CommandWindowLimits Pop3WindowLimits{
    .commands = 1024, .commandBytes = 12 * 1024, .answerBytes = 4 * 1024 * 1024, .batchCommands = 64};
// A capability line longer than this names nothing we look for.
constexpr std::size_t CapabilityLineCap = 1024;
// Where "Pop3Tls=auto" speaks TLS from the first byte.
constexpr int Pop3TlsPort = 995;

}  // namespace

Pop3Session::Pop3Session(AgentState& agent, const Pop3Account& account, SessionBases bases, SpoolNumbers& spoolNumbers)
    : agent_(agent), status_(pop3WorkerStatus(agent)), account_(account), dialogue_(agent, status_),
      window_(dialogue_, Pop3WindowLimits), bases_(bases), spoolNumbers_(spoolNumbers),
      readAhead_(agent, account, {bases.dupebase, bases.fetchRequests, bases.deleteRequests}, window_, serverUids_) {}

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

std::string Pop3Session::uidlKey(int messageNumber) const { return ::uidlKey(account_, serverUids_, messageNumber); }

SpoolTarget Pop3Session::spoolTarget(const std::string& envelope, bool requested) {
    SpoolTarget target;
    target.spoolDirectory = account_.spoolDirectory;
    target.serverName = account_.server;
    target.envelope = envelope;
    target.requested = requested;
    target.numbers = &spoolNumbers_;
    target.uncommittedFiles = &uncommittedFiles_;
    return target;
}

AccountOutcome Pop3Session::run() {
    if (!connect())
        return AccountOutcome::Served;
    int count = 0;
    if (stat(count) && agent_.pop3StatisticOnly == 0 && count > 0 && capabilities()) {
        readAhead_.start(count);
        int first = 1;
        if (!uidl(first))
            return AccountOutcome::WorkerEnds;
        readAhead_.startAt(first);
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
    static constexpr GreetingStyle pop3Greeting{
        .protocol = "POP3", .wellKnownTlsPort = Pop3TlsPort, .accepted = isPositive, .refusalShown = true};
    status_.setLoggedIn(false);
    ServerReply welcome;
    if (!openAndGreet(agent_, dialogue_, pop3Greeting,
                      {.host = account_.server, .port = account_.port, .timeoutSeconds = account_.timeoutSeconds,
                       .tls = agent_.mail.pop3Tls},
                      welcome))
        return 0;
    return greeting(welcome.last());
}

// After a greeting that welcomes: TLS where wanted, then the login.
int Pop3Session::greeting(const std::string& greetingLine) {
    if (!upgradeToTls())
        return 0;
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
    if (account_.saslMechanism)
        return saslLogin(*account_.saslMechanism);
    if (!timeStamp.empty()) {
        std::string password;
        if (!loginSecret(password))
            return 0;
        logLine(agent_, "Sending APOP", Pop3Slot, LogKind::Step);
        status_.setTransfer("Authentication for " + account_.user);
        std::string reply;
        bool sent = dialogue_.send("APOP " + account_.user + " " + md5Hex(timeStamp + password));
        wipeSecret(password);
        if (!sent || !dialogue_.readStatusLine(reply))
            return connectionFailed("APOP");
        logLine(agent_, loggedReply(reply), Pop3Slot, LogKind::Debug);
        if (isPositive(reply)) {
            logLine(agent_, "POP3 Authentication established", Pop3Slot, LogKind::Connection);
            status_.setLoggedIn(true);
            return 1;
        }
        logLine(agent_, loggedReply(reply), Pop3Slot, LogKind::Error);
        return refused("No Permission, wrong Username/Password");
    }

    if (account_.user.empty())
        return 0;
    logLine(agent_, "Sending USER", Pop3Slot, LogKind::Step);
    status_.setTransfer("Authentication for " + account_.user);
    std::string reply;
    if (!dialogue_.send("USER " + account_.user) || !dialogue_.readStatusLine(reply))
        return connectionFailed("USER");
    logLine(agent_, loggedReply(reply), Pop3Slot, LogKind::Debug);
    if (!isPositive(reply)) {
        logLine(agent_, loggedReply(reply), Pop3Slot, LogKind::Error);
        return refused("No Permission, wrong User");
    }
    std::string password;
    if (!loginSecret(password))
        return 0;
    logLine(agent_, "Sending PASS", Pop3Slot, LogKind::Step);
    status_.setTransfer("Sending Password");
    std::string command = "PASS " + password;
    wipeSecret(password);
    bool sent = dialogue_.send(command);
    wipeSecret(command);
    if (!sent || !dialogue_.readStatusLine(reply))
        return connectionFailed("PASS");
    logLine(agent_, loggedReply(reply), Pop3Slot, LogKind::Debug);
    if (!isPositive(reply)) {
        logLine(agent_, loggedReply(reply), Pop3Slot, LogKind::Error);
        return refused("No Permission, wrong Password");
    }
    logLine(agent_, "POP3 Connection established", Pop3Slot, LogKind::Connection);
    status_.setLoggedIn(true);
    return 1;
}

int Pop3Session::loginSecret(std::string& secret) {
    if (account_.passwordCommand.empty()) {
        secret = account_.password;
        return 1;
    }
    return secretFromCommand(agent_, status_, account_.passwordCommand, account_.timeoutSeconds, secret);
}

// SCRAM-SHA-256 turns into SCRAM-SHA-1 where the server's capabilities list only that (one CAPA
// more, only for SCRAM).
int Pop3Session::saslLogin(SaslMechanism mechanism) {
    if (account_.user.empty())
        return 0;
    if (mechanism == SaslMechanism::ScramSha256) {
        bool startTls = false;
        bool pipelining = false;
        std::string listed;
        if (!askCapabilities(startTls, pipelining, &listed))
            return 0;
        if (listed.find(" SCRAM-SHA-1 ") != std::string::npos && listed.find(" SCRAM-SHA-256 ") == std::string::npos)
            mechanism = SaslMechanism::ScramSha1;
    }
    std::string secret;
    if (!loginSecret(secret))
        return 0;
    const std::string command = "AUTH " + std::string(saslMechanismName(mechanism));
    logLine(agent_, "Sending " + command, Pop3Slot, LogKind::Step);
    status_.setTransfer("Authentication for " + account_.user);
    static constexpr SaslReplyStyle pop3Replies{.challengePrefix = "+ ", .loggedIn = isPositive};
    SaslResult result = runSaslLogin(dialogue_, pop3Replies, mechanism, account_.user, secret);
    wipeSecret(secret);
    if (result.outcome == SaslOutcome::Broken)
        return connectionFailed(command);
    logLine(agent_, loggedReply(result.reply), Pop3Slot, LogKind::Debug);
    if (result.outcome == SaslOutcome::LoggedIn) {
        logLine(agent_, "POP3 Authentication established", Pop3Slot, LogKind::Connection);
        status_.setLoggedIn(true);
        return 1;
    }
    SaslFailure failure = saslFailure(result);
    logLine(agent_, failure.logText, Pop3Slot, LogKind::Error);
    return refused(failure.infoText);
}

int Pop3Session::stat(int& count) {
    status_.setTransfer("Mailbox Status");
    status_.setInfo(" ");
    std::string reply;
    if (!dialogue_.send("STAT") || !dialogue_.readStatusLine(reply))
        return connectionFailed("STAT");
    if (!isPositive(reply)) {
        refused("Error on receiving Mailbox Status");
        logLine(agent_, "Error on receiving Mailbox Status", Pop3Slot, LogKind::Error);
        return 0;
    }
    count = static_cast<int>(leadingNumber(blankField(reply, 2)));
    long long bytes = leadingNumber(blankField(reply, 3));
    status_.setMailboxBytes(static_cast<std::uint32_t>(bytes));
    std::string figures = std::to_string(count) + " Messages" + " with" + num(bytes) + " (Bytes)";
    status_.setInfo(figures);
    logLine(agent_, figures, Pop3Slot, LogKind::Statistics);
    return 1;
}

int Pop3Session::askCapabilities(bool& startTls, bool& pipelining, std::string* saslMechanisms) {
    startTls = pipelining = false;
    std::string reply;
    if (!dialogue_.send("CAPA") || !dialogue_.readStatusLine(reply))
        return connectionFailed("CAPA");
    if (!isPositive(reply))
        return 1;
    std::string line;
    while (dialogue_.nextLine(line, CapabilityLineCap)) {
        std::string name = blankField(line, 1);
        if (equalsNoCase(name, "STLS"))
            startTls = true;
        else if (equalsNoCase(name, "PIPELINING"))
            pipelining = true;
        else if (saslMechanisms && equalsNoCase(name, "SASL"))
            *saslMechanisms = " " + toUpper(line.substr(4)) + " ";
    }
    if (!dialogue_.answerComplete())
        return connectionFailed("CAPA");
    return 1;
}

// Before any secret goes out: STLS where TLS is wanted and the connection is still in the clear.
// With "auto" that costs one CAPA; the capabilities are asked again after the login anyway.
int Pop3Session::upgradeToTls() {
    if (!dialogue_.upgradeWanted(true))
        return 1;
    bool offered = false;
    bool pipelining = false;
    if (!askCapabilities(offered, pipelining))
        return 0;
    if (!dialogue_.upgradeWanted(offered))
        return 1;
    if (dialogue_.upgrade("STLS", offered, isPositive))
        return 1;
    return dialogue_.failure() == DialogueFailure::TlsRefused ? 0 : connectionFailed("STLS");
}

// Whether the server takes commands in flight: PIPELINING among its capabilities. A server that
// does not know CAPA, or does not list it, gets one command at a time.
int Pop3Session::capabilities() {
    bool startTls = false;
    return askCapabilities(startTls, pipelining_);
}

int Pop3Session::uidl(int& first) {
    status_.setTransfer("Mailbox Information");
    status_.setInfo(" ");
    std::string uidlCommand = pop3CommandText(Pop3Command::Uidl, 0);
    window_.queue({Pop3Command::Uidl, 0}, uidlCommand, 0);
    // With commands in flight the sizes, and without kept mail (where the scan always starts at
    // message 1) the first headers, go out with UIDL.
    if (pipelining_) {
        window_.queue({Pop3Command::List, 0}, pop3CommandText(Pop3Command::List, 0),
                      16 * static_cast<std::size_t>(readAhead_.messageCount()));
        if (!account_.keep)
            readAhead_.askHeaders();
    }
    std::string reply;
    if (!window_.sendQueued() || !window_.readStatusLine(reply))
        return connectionFailed(uidlCommand);
    if (!isPositive(reply)) {
        refused("Error on receiving Mailbox Informations");
        logLine(agent_, "Error on receiving Mailbox Informations", Pop3Slot, LogKind::Statistics);
        return 0;
    }
    first = 1;
    serverUids_.clear();
    std::string line;
    while (dialogue_.nextLine(line, ListingLineCap)) {
        long long messageNumber = leadingNumber(blankField(line, 1));
        if (messageNumber < 1 || messageNumber > 10000000)
            continue;
        if (static_cast<std::size_t>(messageNumber) >= serverUids_.size())
            serverUids_.resize(static_cast<std::size_t>(messageNumber) + 1);
        serverUids_[static_cast<std::size_t>(messageNumber)] = blankField(line, 2);
        if (account_.keep && bases_.uidlBase.contains(uidlKey(static_cast<int>(messageNumber))))
            first = static_cast<int>(messageNumber) + 1;
    }
    if (!dialogue_.answerComplete())
        return connectionFailed(uidlCommand);
    serverListed_ = true;
    if (first > 1 && account_.keep) {
        std::string onHold = std::to_string(first - 1) + " Messages" + " on Hold";
        status_.setInfo(onHold);
        logLine(agent_, onHold, Pop3Slot, LogKind::Statistics);
    }
    return 1;
}

int Pop3Session::scanMessage(int messageNumber) {
    readAhead_.beginTurn(messageNumber);
    TopAnswer top;
    if (!header(messageNumber, top))
        return 0;
    if (!top.positive) {
        status_.markFailed();
        logLine(agent_, pop3CommandText(Pop3Command::Top, messageNumber), Pop3Slot, LogKind::Warning);
        logLine(agent_, loggedReply(top.reply), Pop3Slot, LogKind::Warning);
        return 0;
    }
    if (bases_.pendingDeletions.count(uidlKey(messageNumber)) > 0)
        return deletePending(messageNumber);
    std::uint32_t size = top.size;
    status_.setMessageSize(size);
    HeaderScan& scan = top.scan;
    reportHeaderScan(agent_, scan);
    bool dupe = account_.keep && !top.dupeKey.empty() && bases_.dupebase.contains(top.dupeKey);
    if (scan.messageId.size() < 3) {
        scan.messageId = uidlKey(messageNumber);
        scan.headerText.insert(0, "Message-ID: " + scan.messageId + "\n");
    }
    if (size == 0 && !messageSize(messageNumber, size))
        return 0;

    MessageFlags flags;
    flags.dupe = dupe;
    if (agent_.hostKind == HostKind::Brightwell2 && scan.messageId.size() > 2) {
        flags.fetchRequested = bases_.fetchRequests.contains(scan.messageId);
        flags.deleteRequested = bases_.deleteRequests.contains(scan.messageId);
    }
    flags.keep = account_.keep;
    flags.maximumSize = account_.maximumSize;
    flags.filterLoaded = agent_.filterLoaded == 1;
    MailFilterCall filterCall;
    MailFilterVerdict verdict;
    if (flags.filterLoaded && !flags.dupe) {
        filterCall = filterCallOf(messageNumber, scan, size);
        verdict = top.verdict && top.verdict->decides(filterCall) ? std::move(*top.verdict) : judge(filterCall);
    }
    MessageDecision decision = decideMessage(scan, size, flags, flags.filterLoaded ? &verdict : nullptr);
    // From here on the later messages may be guessed: this one's outcome no longer depends on them.
    readAhead_.decided(messageNumber);
    if (decision.filterAsked)
        filterEffects(scan, filterCall, verdict);
    if (decision.disposition == Disposition::Fetch && decision.keep)
        readAhead_.fetchingKept(messageNumber, scan.messageId);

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
        // The entries reach the journal with the spool file, in one commit (flushSpoolFiles).
        if (decision.keep) {
            if (scan.messageId.size() > 2) {
                bases_.dupebase.add(scan.messageId);
                journalEntries_.push_back({JournalBase::MailDupebase, scan.messageId});
            }
            bases_.uidlBase.add(uidlKey(messageNumber));
            journalEntries_.push_back({JournalBase::UidlBase, uidlKey(messageNumber)});
        } else {
            bases_.pendingDeletions.insert(uidlKey(messageNumber));
            journalEntries_.push_back({JournalBase::PendingDeletion, uidlKey(messageNumber)});
        }
        break;
    case Disposition::Skip:
        status_.setTransfer("Skipping Message" + num(messageNumber));
        break;
    case Disposition::TooLong:
        status_.setTransfer("Message" + num(messageNumber) + " too long");
        status_.countFiltered(false);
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
    return settleMessage(messageNumber);
}

// The filter's call for a message as its header shows it, the same whether made when the header
// arrives or at the message's turn.
MailFilterCall Pop3Session::filterCallOf(int messageNumber, const HeaderScan& scan, std::uint32_t size) const {
    MailFilterCall call;
    call.envelope = envelopeLooksValid(scan.envelope) ? scan.envelope : account_.envelope;
    call.from = scan.from;
    call.subject = scan.subject;
    call.messageId = scan.messageId.size() < 3 ? uidlKey(messageNumber) : scan.messageId;
    call.entries = &scan.entries;
    call.size = size;
    return call;
}

MailFilterVerdict Pop3Session::judge(const MailFilterCall& call) {
    MailFilterVerdict verdict;
    if (agent_.mailFilterVerdict != nullptr)
        agent_.mailFilterVerdict(agent_, call, verdict);
    verdict.envelope = call.envelope;
    verdict.messageId = call.messageId;
    verdict.size = call.size;
    return verdict;
}

// What the verdict costs, at the message's turn: an envelope the filter could not use is said
// first, then the filter's own effects.
void Pop3Session::filterEffects(const HeaderScan& scan, const MailFilterCall& call, const MailFilterVerdict& verdict) {
    checkedEnvelope(agent_, scan.envelope, account_.envelope);
    if (agent_.mailFilterEffects != nullptr)
        agent_.mailFilterEffects(agent_, {call, verdict, scan.headerText, spoolTarget(call.envelope, false)});
}

// The size of a message whose TOP reply did not say it (0 when LIST does not say it either).
int Pop3Session::messageSize(int messageNumber, std::uint32_t& size) {
    if (readAhead_.sizesListed()) {
        size = readAhead_.listedSize(messageNumber);
        status_.setMessageSize(size);
        return 1;
    }
    std::string listCommand = pop3CommandText(Pop3Command::List, messageNumber);
    std::string reply;
    window_.queue({Pop3Command::List, messageNumber}, listCommand, 64);
    if (!statusLineOf({Pop3Command::List, messageNumber}, listCommand, reply))
        return 0;
    if (isPositive(reply)) {
        size = static_cast<std::uint32_t>(leadingNumber(blankField(reply, 3)));
        status_.setMessageSize(size);
    }
    return 1;
}

int Pop3Session::fetchMessage(int messageNumber, const HeaderScan& scan, const MessageDecision& decision) {
    std::string logText = messageLogText("Message" + num(messageNumber) + " " + scan.messageId, scan.from, scan.subject);
    if (!retrieve(messageNumber, decision.envelope, decision.requested, decision.keep)) {
        logLine(agent_, logText, Pop3Slot, LogKind::Warning);
        return 0;
    }
    logLine(agent_, logText, Pop3Slot, LogKind::Info);
    if (decision.requested)
        markMailRequestDone(agent_, scan.messageId);
    return deleteMessage(messageNumber, decision.keep, scan.messageId, false);
}

int Pop3Session::retrieve(int messageNumber, const std::string& envelope, bool requested, bool keep) {
    std::string retrCommand = pop3CommandText(Pop3Command::Retr, messageNumber);
    MessageAhead& ahead = readAhead_.message(messageNumber);
    if (!ahead.retrPending) {
        window_.queue({Pop3Command::Retr, messageNumber}, retrCommand, readAhead_.listedSize(messageNumber));
        ahead.retrPending = true;
        // With commands in flight DELE follows at once: the server carries it out only at QUIT,
        // and a deletion that the message's fate does not bear out is taken back before then
        // (settleDeletions).
        if (pipelining_ && !keep && !ahead.delePending) {
            window_.queue({Pop3Command::Dele, messageNumber}, pop3CommandText(Pop3Command::Dele, messageNumber), 0);
            ahead.delePending = true;
        }
    }
    std::string reply;
    if (!statusLineOf({Pop3Command::Retr, messageNumber}, retrCommand, reply))
        return 0;
    ahead.retrPending = false;
    if (!isPositive(reply)) {
        status_.markFailed();
        logLine(agent_, retrCommand, Pop3Slot, LogKind::Warning);
        logLine(agent_, loggedReply(reply), Pop3Slot, LogKind::Warning);
        return 0;
    }
    status_.resetItemBytes();
    status_.showReceivedBytes();
    RetrievedMessage message(dialogue_);
    // The spool file becomes visible only complete; only then may a deletion stand. Its way to
    // the disk comes before QUIT (see flushSpoolFiles).
    if (!writeSpoolMessage(agent_, spoolTarget(envelope, requested), message)) {
        if (!message.complete())
            return connectionFailed(retrCommand);
        return 0;
    }
    status_.markNewMail();
    playSound(agent_, "NEWMAIL.WAV");
    return 1;
}

int Pop3Session::deleteMessage(int messageNumber, bool keep, const std::string& messageId, bool requested) {
    if (keep)
        return 1;
    std::string text = "Deleting Message" + num(messageNumber);
    status_.setTransfer(text);
    logLine(agent_, text, Pop3Slot, LogKind::Debug);
    std::string deleCommand = pop3CommandText(Pop3Command::Dele, messageNumber);
    deletionsWanted_.insert(messageNumber);
    MessageAhead& ahead = readAhead_.message(messageNumber);
    if (!ahead.delePending) {
        window_.queue({Pop3Command::Dele, messageNumber}, deleCommand, 0);
        ahead.delePending = true;
    }
    std::string reply;
    if (!statusLineOf({Pop3Command::Dele, messageNumber}, deleCommand, reply))
        return 0;
    ahead.delePending = false;
    if (isPositive(reply))
        deletionsMarked_.insert(messageNumber);
    // The reply is shown, not judged.
    logLine(agent_, loggedReply(reply), Pop3Slot, LogKind::Debug);
    status_.setTransfer(reply);
    if (requested)
        markMailRequestDone(agent_, messageId);
    return 1;
}

int Pop3Session::deletePending(int messageNumber) {
    readAhead_.decided(messageNumber);
    logLine(agent_, "Message" + num(messageNumber) + " is in the spool already, deleting it", Pop3Slot, LogKind::Info);
    if (!deleteMessage(messageNumber, false, std::string(), false))
        return 0;
    return settleMessage(messageNumber);
}

// A server removes the messages marked with DELE only when the session ends with QUIT; a session
// that ends any other way deletes nothing. So DELE may go out before a spool file is complete,
// and the files of the whole session are committed here, before QUIT: made durable in one flush,
// with their base entries in the journal, and only then given their final names
// (spool/IncomingJournal.h). Should that fail, RSET takes the deletions back and the server keeps
// every message; the files stay in the spool, since a message fetched twice is better than one
// lost.
int Pop3Session::flushSpoolFiles() {
    CommitOutcome outcome =
        commitIncoming(agent_, mailJournalPath(agent_), uncommittedFiles_, journalEntries_, &spoolNumbers_);
    journalEntries_.clear();
    if (outcome == CommitOutcome::Committed)
        return 1;
    logLine(agent_, "Error writing the spool files to disk, messages left on the server", Pop3Slot, LogKind::Error);
    status_.markFailed();
    if (dialogue_.broken())
        return 0;
    std::string reply;
    bool reset = dialogue_.ask("RSET", reply, isPositive);
    logLine(agent_, loggedReply(reply), Pop3Slot, LogKind::Debug);
    if (reset)
        deletionsMarked_.clear();
    return reset ? 1 : 0;
}

void Pop3Session::forgetDeletedPending() {
    if (bases_.pendingDeletions.empty() || !serverListed_)
        return;
    std::set<std::string> onServer;
    for (int messageNumber = 1; messageNumber < static_cast<int>(serverUids_.size()); ++messageNumber) {
        if (deletionsMarked_.count(messageNumber) == 0)
            onServer.insert(uidlKey(messageNumber));
    }
    // Every key of this server ends as a key with an empty unique id does.
    std::string serverEnding = uidlKey(0).substr(2);
    for (auto key = bases_.pendingDeletions.begin(); key != bases_.pendingDeletions.end();) {
        bool ofThisServer = key->size() >= serverEnding.size()
                            && key->compare(key->size() - serverEnding.size(), serverEnding.size(), serverEnding) == 0;
        key = ofThisServer && onServer.count(*key) == 0 ? bases_.pendingDeletions.erase(key) : std::next(key);
    }
}

int Pop3Session::quit() {
    status_.setTransfer("Quit");
    // Without a positive RSET the deletions still stand: the connection is dropped without QUIT.
    bool settled = settleDeletions() == 1;
    bool flushed = flushSpoolFiles() == 1;
    std::string reply;
    bool quitAnswered = settled && flushed && dialogue_.ask("QUIT", reply, isPositive);
    dialogue_.close();
    if (quitAnswered) {
        forgetDeletedPending();
        status_.setLoggedIn(false);
        status_.setInfo("Disconnected");
        logLine(agent_, "POP3 to " + account_.server + " disconnected", Pop3Slot, LogKind::Connection);
        return 1;
    }
    status_.markFailed();
    logLine(agent_, "POP3 to " + account_.server + " already terminated", Pop3Slot, LogKind::Connection);
    return 0;
}

namespace {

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
        status.startAccount(account.server, account.keep);

        if (skipped) {
            logLine(agent, "Skipping configuration", Pop3Slot, LogKind::Warning);
        } else {
            status.setSpoolDirectory(account.spoolDirectory);
            logLine(agent, "POP3 Starting to " + account.server, Pop3Slot, LogKind::SessionStart);
            SpoolNumbers spoolNumbers(account.spoolDirectory, "M", ".MSG");
            Pop3Session session(agent, account,
                                {dupebase, uidlBase, fetchRequests, deleteRequests, agent.mailDeletionsPending},
                                spoolNumbers);
            if (session.run() == AccountOutcome::WorkerEnds)
                return;
        }
        if (stopsForExitRequest(agent, status))
            return;
    }
}
