// The dialogue with one server reads top to bottom: greeting, login, stat, capabilities, uidl, scan
// one message, retrieve, delete, quit. A server that takes commands in flight gets the same steps
// with the headers, messages and deletions of the next messages asked for while the current one is
// read; every decision is still taken in message order on what one command at a time would have
// known, so the spool, the log and the server end up the same. Each step reports its own failure (log line, information text, the
// failed flags) and returns 0, so the steps above it stay short. The machinery of the dialogue
// (pieces, byte counts, the socket for the kill keys, naming a failure) is ServerDialogue's.
#include "pop3/Pop3Worker.h"

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/AgentState.h"
#include "core/HostInstallation.h"
#include "core/Log.h"
#include "net/ServerDialogue.h"
#include "net/ServerGreeting.h"
#include "core/Text.h"
#include "core/TreeLogText.h"
#include "core/WorkerStatus.h"
#include "core/RequestBase.h"
#include "message/HeaderScan.h"
#include "spool/IncomingSpool.h"
#include "pop3/KeyIndex.h"
#include "pop3/MailFilterCall.h"
#include "pop3/MessageDecision.h"
#include "pop3/Pop3Account.h"
#include "message/Digest.h"
#include "message/HeaderUtils.h"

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

// The window of commands in flight on a server that takes them (PIPELINING). The commands are a
// few bytes each, and their bytes stay far below any socket buffer: whatever the server does while
// its answers wait to be read, every send of ours finds room, so the exchange cannot deadlock.
constexpr std::size_t MaxCommandsInFlight = 1024;
constexpr std::size_t MaxCommandBytesInFlight = 12 * 1024;
// The answers expected in flight (sizes from LIST): enough to keep a long link busy, little
// enough that a stop or a fault reads little in vain.
constexpr std::size_t MaxAnswerBytesInFlight = 4 * 1024 * 1024;
// Headers read ahead of their turn wait in memory; past these bounds no more are asked for, and a
// header that comes in beyond the bytes is dropped and asked for again at its turn.
constexpr int MaxHeadersAhead = 512;
constexpr std::size_t MaxHeaderBytesAhead = 8 * 1024 * 1024;
// Commands gathered into one write at most.
constexpr std::size_t SendBatch = 64;
// What a header answer is reckoned at before it comes.
constexpr std::size_t HeaderAnswerGuess = 4 * 1024;
// A capability line longer than this names nothing we look for.
constexpr std::size_t CapabilityLineCap = 1024;
// Where "Pop3Tls=auto" speaks TLS from the first byte.
constexpr int Pop3TlsPort = 995;

enum class CommandKind { Top, List, Retr, Dele };

struct CommandInFlight {
    CommandKind kind;
    int messageNumber;
    std::size_t commandBytes;
    std::size_t answerBytes;
};

// A header as TOP brought it, scanned without reporting (reportHeaderScan does that at the
// message's turn).
struct TopAnswer {
    std::string reply;
    bool positive = false;
    bool kept = true;              // false: dropped for memory, to be asked for again
    std::uint32_t size = 0;        // the second word of the reply
    HeaderScan scan;
    std::string dupeKey;           // the last Message-ID longer than 2 characters: the one the dupe test saw last
    std::size_t bytes = 0;         // held in memory
};

// What is under way for a message before and during its turn.
struct MessageAhead {
    bool topSent = false;
    std::optional<TopAnswer> top;
    bool retrPending = false;      // RETR sent, its answer not read yet
    bool delePending = false;      // DELE sent, its reply not read yet
};

// What the decision will most likely be, from what is known before the message's turn.
enum class Guess {
    Fetch,    // RETR (and DELE unless kept) may go out now
    Delete,   // deletion the host asked for: DELE may go out now
    Leave,    // certainly neither (a dupe, too long without a filter)
    Unsure,   // wait for the decision; nothing later goes out before it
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
    int greeting(const std::string& greetingLine);
    int login(const std::string& timeStamp);
    int stat(int& count);
    // CAPA: whether the server lists STLS and PIPELINING. A server that does not know CAPA lists
    // neither.
    int askCapabilities(bool& startTls, bool& pipelining);
    int upgradeToTls();
    int capabilities();
    int uidl(int& first);
    int scanMessage(int messageNumber);
    int header(int messageNumber, TopAnswer& top);
    int messageSize(int messageNumber);
    int fetchMessage(int messageNumber, const HeaderScan& scan, const MessageDecision& decision);
    int retrieve(int messageNumber, const std::string& envelope, bool requested, bool keep);
    int deleteMessage(int messageNumber, bool keep, const std::string& messageId, bool requested);
    int settleDeletions();
    int flushSpoolFiles();
    int quit();

    // The command's reply line (empty when none came); for the steps that are never in flight
    // with others.
    std::string command(const std::string& text);
    // The dialogue broke off during `step` (a command, without its secret): one clear log line,
    // the failure shown, both flags set. Returns 0 for the caller to pass on.
    int connectionFailed(const std::string& step);
    // A refusal: shows the text and sets both flags. Returns 0.
    int refused(const std::string& infoText);
    std::string uidlKey(int messageNumber) const;
    SpoolTarget spoolTarget(const std::string& envelope, bool requested);

    // Commands in flight. A command is queued, goes out with the next batch (sendQueued), and its
    // answer is read in the order the commands went out: awaitTurn reads (readAhead) every answer
    // before it, keeping headers and dropping what no decision wants.
    void queueCommand(CommandKind kind, int messageNumber, std::string text, std::size_t answerBytes);
    bool windowHasRoom(std::size_t commandBytes, std::size_t answerBytes) const;
    int sendQueued();
    int awaitTurn(CommandKind kind, int messageNumber);
    // awaitTurn, then the status line of that answer (the rest of a multi-line answer is the
    // caller's to read).
    int statusLineOf(CommandKind kind, int messageNumber, const std::string& commandText, std::string& reply);
    void answerTaken();
    int readAhead();
    int readTop(int messageNumber);
    int readList();
    int drainInFlight();
    // With PIPELINING: the headers of the next messages, and RETR and DELE of those whose
    // decision can be guessed, go out while the current one is read.
    void keepPipelineFull();
    void askHeadersAhead();
    void sendGuessedCommands();
    Guess guess(int messageNumber, const TopAnswer& top, bool& keep) const;
    bool guessedDupe(const std::string& dupeKey) const;
    std::uint32_t listedSize(int messageNumber) const;
    // Reads what was sent for the message and not wanted by its decision; forgets the message.
    int settleMessage(int messageNumber);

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

    bool pipelining_ = false;
    bool broken_ = false;                       // the connection failed; nothing more is said
    int count_ = 0;
    int current_ = 0;                           // the message whose turn it is
    int nextTop_ = 0;                           // the next message whose header may be asked ahead
    int nextGuess_ = 0;                         // the next message whose decision may be guessed
    std::vector<std::uint32_t> listedSizes_;    // from LIST, by message number; empty when not known
    std::deque<CommandInFlight> inFlight_;      // queued or sent, answer not read, in sending order
    std::vector<std::string> unsent_;
    std::size_t commandBytesInFlight_ = 0;
    std::size_t answerBytesInFlight_ = 0;
    std::size_t headerBytesAhead_ = 0;
    std::map<int, MessageAhead> ahead_;
    // The Message-IDs that fetches sent ahead with mail kept on will add to the dupebase.
    std::deque<std::pair<int, std::string>> guessedKeys_;
    std::set<int> deletionsWanted_;             // the DELEs the decisions asked for
    std::set<int> deletionsMarked_;             // the DELEs the server accepted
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
    broken_ = true;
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
    if (stat(count) && agent_.pop3StatisticOnly == 0 && count > 0 && capabilities()) {
        count_ = count;
        nextTop_ = nextGuess_ = current_ = 1;
        if (pipelining_) {
            // The sizes, and without kept mail (where the scan always starts at message 1) the
            // first headers, go out with UIDL.
            queueCommand(CommandKind::List, 0, "LIST", 16 * static_cast<std::size_t>(count));
            if (!account_.keep)
                askHeadersAhead();
        }
        int first = 1;
        if (!uidl(first))
            return AccountOutcome::WorkerEnds;
        nextTop_ = std::max(nextTop_, first);
        nextGuess_ = first;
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
    agent_.pop3Authenticated = 0;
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
    std::string reply;
    std::vector<std::string> batch{"UIDL"};
    batch.insert(batch.end(), unsent_.begin(), unsent_.end());
    unsent_.clear();
    if (dialogue_.send(batch))
        dialogue_.readStatusLine(reply);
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

int Pop3Session::askCapabilities(bool& startTls, bool& pipelining) {
    startTls = pipelining = false;
    std::string reply = command("CAPA");
    if (dialogue_.failure() != DialogueFailure::None)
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

// ---------------------------------------------------------------- commands in flight

void Pop3Session::queueCommand(CommandKind kind, int messageNumber, std::string text, std::size_t answerBytes) {
    std::size_t commandBytes = text.size() + 2;
    inFlight_.push_back({kind, messageNumber, commandBytes, answerBytes});
    commandBytesInFlight_ += commandBytes;
    answerBytesInFlight_ += answerBytes;
    unsent_.push_back(std::move(text));
}

bool Pop3Session::windowHasRoom(std::size_t commandBytes, std::size_t answerBytes) const {
    return inFlight_.size() < MaxCommandsInFlight && commandBytesInFlight_ + commandBytes <= MaxCommandBytesInFlight
           && answerBytesInFlight_ + answerBytes <= MaxAnswerBytesInFlight;
}

int Pop3Session::sendQueued() {
    if (unsent_.empty())
        return 1;
    std::string first = unsent_.front();
    bool sent = unsent_.size() == 1 ? dialogue_.send(unsent_.front()) : dialogue_.send(unsent_);
    unsent_.clear();
    return sent ? 1 : connectionFailed(first);
}

void Pop3Session::answerTaken() {
    const CommandInFlight& front = inFlight_.front();
    commandBytesInFlight_ -= front.commandBytes;
    answerBytesInFlight_ -= front.answerBytes;
    inFlight_.pop_front();
}

// Returns with the answer of the command (kind, messageNumber) next to be read; the caller reads
// it and calls answerTaken. The command must have been queued.
int Pop3Session::awaitTurn(CommandKind kind, int messageNumber) {
    for (;;) {
        keepPipelineFull();
        // Commands gather while answers wait in the buffer; they go out before a read could wait
        // for the server, once a batch is full, or before a whole message is read (the server
        // should have the next commands meanwhile). Every answer being read belongs to a command
        // already sent, so the server never waits for the ones gathered here.
        bool mustSend = !dialogue_.answerBytesWaiting() || unsent_.size() >= SendBatch
                        || unsent_.size() == inFlight_.size() || kind == CommandKind::Retr;
        if (mustSend && !sendQueued())
            return 0;
        const CommandInFlight& front = inFlight_.front();
        if (front.kind == kind && front.messageNumber == messageNumber)
            return 1;
        if (!readAhead())
            return 0;
    }
}

int Pop3Session::statusLineOf(CommandKind kind, int messageNumber, const std::string& commandText,
                              std::string& reply) {
    if (!awaitTurn(kind, messageNumber))
        return 0;
    bool read = dialogue_.readStatusLine(reply);
    answerTaken();
    return read ? 1 : connectionFailed(commandText);
}

// Reads the answer next in line, which belongs to no decision being taken now.
int Pop3Session::readAhead() {
    CommandInFlight front = inFlight_.front();
    std::string reply;
    switch (front.kind) {
    case CommandKind::Top:
        return readTop(front.messageNumber);
    case CommandKind::List:
        if (front.messageNumber == 0)
            return readList();
        if (!dialogue_.readStatusLine(reply)) {
            answerTaken();
            return connectionFailed("LIST" + num(front.messageNumber));
        }
        answerTaken();
        return 1;
    case CommandKind::Retr: {
        // A message fetched ahead that its decision did not want: read in vain, asked for again
        // should a later decision want it after all.
        ahead_[front.messageNumber].retrPending = false;
        std::string retrCommand = "RETR" + num(front.messageNumber);
        bool read = dialogue_.readStatusLine(reply);
        answerTaken();
        if (!read || (isPositive(reply) && !dialogue_.skipAnswer()))
            return connectionFailed(retrCommand);
        return 1;
    }
    case CommandKind::Dele: {
        ahead_[front.messageNumber].delePending = false;
        bool read = dialogue_.readStatusLine(reply);
        answerTaken();
        if (!read)
            return connectionFailed("DELE" + num(front.messageNumber));
        if (isPositive(reply))
            deletionsMarked_.insert(front.messageNumber);
        return 1;
    }
    }
    return 1;
}

int Pop3Session::readTop(int messageNumber) {
    std::string topCommand = "TOP" + num(messageNumber) + " 0";
    MessageAhead& ahead = ahead_[messageNumber];
    TopAnswer top;
    bool read = dialogue_.readStatusLine(top.reply);
    answerTaken();
    if (!read)
        return connectionFailed(topCommand);
    top.positive = isPositive(top.reply);
    top.kept = messageNumber == current_ || headerBytesAhead_ < MaxHeaderBytesAhead;
    if (top.positive) {
        top.size = static_cast<std::uint32_t>(leadingNumber(blankField(top.reply, 2)));
        if (top.kept) {
            top.scan.collectEntries = agent_.filterLoaded == 1;
            top.scan.useEnvelope = account_.useEnvelope;
            top.scan.envelope = account_.envelope;
            std::string line;
            while (dialogue_.nextLine(line, HeaderLineCap)) {
                if (scanHeaderLine(top.scan, line) == HeaderLine::MessageId && top.scan.messageId.size() > 2)
                    top.dupeKey = top.scan.messageId;
            }
        } else {
            dialogue_.skipAnswer();
        }
        if (!dialogue_.answerComplete())
            return connectionFailed(topCommand);
    }
    if (messageNumber != current_ && top.kept) {
        top.bytes = top.scan.headerText.size() + top.scan.entryBytes + top.reply.size();
        headerBytesAhead_ += top.bytes;
    }
    ahead.top = std::move(top);
    return 1;
}

// The sizes of the whole mailbox in one answer. Refused: each message without a size in its TOP
// reply asks for its own, as a server without PIPELINING is asked.
int Pop3Session::readList() {
    std::string reply;
    bool read = dialogue_.readStatusLine(reply);
    answerTaken();
    if (!read)
        return connectionFailed("LIST");
    if (!isPositive(reply))
        return 1;
    std::vector<std::uint32_t> sizes(static_cast<std::size_t>(count_) + 1, 0);
    std::string line;
    while (dialogue_.nextLine(line, UidlLineCap)) {
        long long messageNumber = leadingNumber(blankField(line, 1));
        if (messageNumber >= 1 && messageNumber <= count_)
            sizes[static_cast<std::size_t>(messageNumber)] =
                static_cast<std::uint32_t>(leadingNumber(blankField(line, 2)));
    }
    if (!dialogue_.answerComplete())
        return connectionFailed("LIST");
    listedSizes_ = std::move(sizes);
    return 1;
}

int Pop3Session::drainInFlight() {
    while (!inFlight_.empty()) {
        if (!sendQueued() || !readAhead())
            return 0;
    }
    return 1;
}

void Pop3Session::keepPipelineFull() {
    if (!pipelining_)
        return;
    sendGuessedCommands();
    askHeadersAhead();
}

void Pop3Session::askHeadersAhead() {
    while (nextTop_ <= count_ && nextTop_ - current_ < MaxHeadersAhead && headerBytesAhead_ < MaxHeaderBytesAhead) {
        std::string topCommand = "TOP" + num(nextTop_) + " 0";
        std::uint32_t size = listedSize(nextTop_);
        std::size_t answerBytes = size > 0 ? std::min<std::size_t>(size, HeaderAnswerGuess) : HeaderAnswerGuess;
        // A header is small and bounded on its own (MaxHeaderBytesAhead): it never waits for
        // room behind large messages, since their RETR can only follow their header.
        if (!windowHasRoom(topCommand.size() + 2, 0))
            return;
        ahead_[nextTop_].topSent = true;
        queueCommand(CommandKind::Top, nextTop_, std::move(topCommand), answerBytes);
        ++nextTop_;
    }
}

// In message order, stopping at the first message whose header is not read or whose decision
// cannot be guessed: an answer wanted at a message's turn never waits behind a whole message that
// was asked for ahead of it.
void Pop3Session::sendGuessedCommands() {
    for (; nextGuess_ <= count_; ++nextGuess_) {
        auto found = ahead_.find(nextGuess_);
        if (found == ahead_.end() || !found->second.top)
            return;
        MessageAhead& ahead = found->second;
        bool keep = false;
        Guess next = guess(nextGuess_, *ahead.top, keep);
        std::string retrCommand = "RETR" + num(nextGuess_);
        std::string deleCommand = "DELE" + num(nextGuess_);
        std::size_t retrBytes = listedSize(nextGuess_);
        if (next == Guess::Unsure)
            return;
        if (next == Guess::Fetch) {
            if (!windowHasRoom(retrCommand.size() + deleCommand.size() + 4, retrBytes))
                return;
            queueCommand(CommandKind::Retr, nextGuess_, std::move(retrCommand), retrBytes);
            ahead.retrPending = true;
            if (!keep) {
                queueCommand(CommandKind::Dele, nextGuess_, std::move(deleCommand), 0);
                ahead.delePending = true;
            } else {
                const HeaderScan& scan = ahead.top->scan;
                guessedKeys_.emplace_back(nextGuess_, scan.messageId.size() < 3 ? uidlKey(nextGuess_) : scan.messageId);
            }
        } else if (next == Guess::Delete) {
            if (!windowHasRoom(deleCommand.size() + 2, 0))
                return;
            queueCommand(CommandKind::Dele, nextGuess_, std::move(deleCommand), 0);
            ahead.delePending = true;
        }
    }
}

// The rules of decideMessage as far as they can be known before the turn; a wrong guess costs
// bytes read in vain (and the deletion taken back before QUIT), never a different outcome.
Guess Pop3Session::guess(int messageNumber, const TopAnswer& top, bool& keep) const {
    if (!top.positive || !top.kept)
        return Guess::Unsure;
    std::string messageId = top.scan.messageId.size() < 3 ? uidlKey(messageNumber) : top.scan.messageId;
    if (agent_.hostKind == HostKind::Brightwell2) {
        bool deleteRequested = deleteRequests_.contains(messageId);
        if (fetchRequests_.contains(messageId)) {
            keep = !deleteRequested;
            return Guess::Fetch;
        }
        if (deleteRequested)
            return Guess::Delete;
    }
    keep = account_.keep;
    if (account_.keep && !top.dupeKey.empty() && (dupebase_.contains(top.dupeKey) || guessedDupe(top.dupeKey)))
        return Guess::Leave;
    // The filter has its say only at the message's turn. A RETR it overrules would mark the
    // message as seen on the server, which then keeps a message one command at a time leaves
    // unread: nothing goes out for it ahead.
    if (agent_.filterLoaded == 1)
        return Guess::Unsure;
    std::uint32_t size = top.size > 0 ? top.size : listedSize(messageNumber);
    if (account_.maximumSize > 0 && size == 0)
        return Guess::Unsure;
    if (account_.maximumSize > 0 && size > account_.maximumSize)
        return Guess::Leave;
    return Guess::Fetch;
}

// Whether a message fetched ahead with mail kept on will have put a Message-ID containing this key
// into the dupebase by the time its turn comes (the dupe test is a substring search).
bool Pop3Session::guessedDupe(const std::string& dupeKey) const {
    for (const auto& [messageNumber, messageId] : guessedKeys_) {
        if (messageNumber >= current_ && messageId.find(dupeKey) != std::string::npos)
            return true;
    }
    return false;
}

std::uint32_t Pop3Session::listedSize(int messageNumber) const {
    return messageNumber < static_cast<int>(listedSizes_.size()) ? listedSizes_[messageNumber] : 0;
}

int Pop3Session::settleMessage(int messageNumber) {
    auto found = ahead_.find(messageNumber);
    while (found != ahead_.end() && (found->second.retrPending || found->second.delePending)) {
        if (!sendQueued() || !readAhead())
            return 0;
    }
    ahead_.erase(messageNumber);
    while (!guessedKeys_.empty() && guessedKeys_.front().first <= messageNumber)
        guessedKeys_.pop_front();
    return 1;
}

// ---------------------------------------------------------------- one message

// The header of the message whose turn it is, read now or earlier.
int Pop3Session::header(int messageNumber, TopAnswer& top) {
    MessageAhead& ahead = ahead_[messageNumber];
    if (ahead.top && !ahead.top->kept) {
        ahead.top.reset();
        ahead.topSent = false;
    }
    if (!ahead.top) {
        if (!ahead.topSent) {
            queueCommand(CommandKind::Top, messageNumber, "TOP" + num(messageNumber) + " 0", HeaderAnswerGuess);
            ahead.topSent = true;
            nextTop_ = std::max(nextTop_, messageNumber + 1);
        }
        if (!awaitTurn(CommandKind::Top, messageNumber) || !readTop(messageNumber))
            return 0;
    }
    headerBytesAhead_ -= ahead.top->bytes;
    top = std::move(*ahead.top);
    ahead.top.reset();
    return 1;
}

// The size of a message whose TOP reply did not say it.
int Pop3Session::messageSize(int messageNumber) {
    if (!listedSizes_.empty()) {
        agent_.pop3MessageSize = listedSize(messageNumber);
        return 1;
    }
    std::string listCommand = "LIST" + num(messageNumber);
    std::string reply;
    queueCommand(CommandKind::List, messageNumber, listCommand, 64);
    if (!statusLineOf(CommandKind::List, messageNumber, listCommand, reply))
        return 0;
    if (isPositive(reply))
        agent_.pop3MessageSize = static_cast<std::uint32_t>(leadingNumber(blankField(reply, 3)));
    return 1;
}

int Pop3Session::scanMessage(int messageNumber) {
    current_ = messageNumber;
    nextGuess_ = std::max(nextGuess_, messageNumber);
    TopAnswer top;
    if (!header(messageNumber, top))
        return 0;
    if (!top.positive) {
        status_.markFailed();
        logLine(agent_, "TOP" + num(messageNumber) + " 0", Pop3Slot, LogKind::Warning);
        logLine(agent_, loggedReply(top.reply), Pop3Slot, LogKind::Warning);
        return 0;
    }
    agent_.pop3MessageSize = top.size;
    HeaderScan& scan = top.scan;
    reportHeaderScan(agent_, scan);
    bool dupe = account_.keep && !top.dupeKey.empty() && dupebase_.contains(top.dupeKey);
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
    // From here on the later messages may be guessed: this one's outcome no longer depends on them.
    nextGuess_ = std::max(nextGuess_, messageNumber + 1);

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
    return settleMessage(messageNumber);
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
    std::string retrCommand = "RETR" + num(messageNumber);
    MessageAhead& ahead = ahead_[messageNumber];
    if (!ahead.retrPending) {
        queueCommand(CommandKind::Retr, messageNumber, retrCommand, listedSize(messageNumber));
        ahead.retrPending = true;
        // With commands in flight DELE follows at once: the server carries it out only at QUIT,
        // and a deletion that the message's fate does not bear out is taken back before then
        // (settleDeletions).
        if (pipelining_ && !keep && !ahead.delePending) {
            queueCommand(CommandKind::Dele, messageNumber, "DELE" + num(messageNumber), 0);
            ahead.delePending = true;
        }
    }
    std::string reply;
    if (!statusLineOf(CommandKind::Retr, messageNumber, retrCommand, reply))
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
    deletionsWanted_.insert(messageNumber);
    MessageAhead& ahead = ahead_[messageNumber];
    if (!ahead.delePending) {
        queueCommand(CommandKind::Dele, messageNumber, deleCommand, 0);
        ahead.delePending = true;
    }
    std::string reply;
    if (!statusLineOf(CommandKind::Dele, messageNumber, deleCommand, reply))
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

// Before QUIT, which carries the deletions out: the answers still in flight are read (and
// dropped), and should the server hold a deletion that no decision bears out (a DELE sent with a
// RETR that then failed, or with a guess the filter overruled), RSET takes all of them back and
// the wanted ones are marked again. Without a positive RSET nothing may be carried out.
int Pop3Session::settleDeletions() {
    if (broken_ || !drainInFlight())
        return 0;
    bool unwanted = false;
    for (int messageNumber : deletionsMarked_)
        unwanted = unwanted || deletionsWanted_.count(messageNumber) == 0;
    if (!unwanted)
        return 1;
    if (!isPositive(command("RSET")))
        return 0;
    deletionsMarked_.clear();
    for (int messageNumber : deletionsWanted_) {
        std::string deleCommand = "DELE" + num(messageNumber);
        if (!windowHasRoom(deleCommand.size() + 2, 0) && !drainInFlight())
            return 0;
        queueCommand(CommandKind::Dele, messageNumber, std::move(deleCommand), 0);
    }
    return drainInFlight();
}

// A server removes the messages marked with DELE only when the session ends with QUIT; a session
// that ends any other way deletes nothing. So DELE may go out before a spool file is complete,
// and the files of the whole session go to disk in one flush here, before QUIT. Should that flush
// fail, RSET takes the deletions back and the server keeps every message; the files stay in the
// spool, since a message fetched twice is better than one lost. A file the host has already
// imported (and removed) is the host's now and no cause for RSET.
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
    if (broken_)
        return 0;
    std::string reply = command("RSET");
    logLine(agent_, loggedReply(reply), Pop3Slot, LogKind::Debug);
    return isPositive(reply) ? 1 : 0;
}

int Pop3Session::quit() {
    status_.setTransfer("Quit");
    // Without a positive RSET the deletions still stand: the connection is dropped without QUIT.
    bool settled = settleDeletions() == 1;
    bool flushed = flushSpoolFiles() == 1;
    std::string reply = settled && flushed ? command("QUIT") : std::string();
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
