// The dialogue with one server reads top to bottom: connect and greeting, greet (HELO, or EHLO and
// the login), then for each spool file the envelope, DATA, the message and its reply, and finally
// QUIT. Each step reports its own failure (log line, information text, failed flag) and returns 0,
// so the steps above it stay short.
//
// A spool file is deleted only after the server accepted every message in it. A file is checked
// whole before its first command goes out, because a message begun with DATA cannot be taken back
// except by dropping the connection (which is what happens should the file fail while it is sent).
#include "smtp/SmtpWorker.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/AgentState.h"
#include "core/HostInstallation.h"
#include "core/Log.h"
#include "core/SpoolStorage.h"
#include "core/Text.h"
#include "core/WorkerStatus.h"
#include "message/HeaderUtils.h"
#include "net/ServerDialogue.h"
#include "net/ServerGreeting.h"
#include "smtp/OutgoingSpool.h"
#include "smtp/SmtpAuth.h"
#include "smtp/SmtpServerSettings.h"
#include "spool/SpoolLineReader.h"

namespace {

constexpr std::size_t BurstSendBytes = 2048;
constexpr int RefusalPauseMs = 2000;
constexpr int UnknownFormatPauseMs = 5000;
// Where "SmtpTls=auto" speaks TLS from the first byte.
constexpr int SmtpTlsPort = 465;

// While the transfer text begins with this, the console shows bytesSent of bytesToSend instead.
constexpr std::string_view SendBytesPlaceholder = "%SendBytes%";

bool replyIs(std::string_view reply, std::string_view code) { return reply.substr(0, 3) == code; }
bool readyToStartTls(std::string_view reply) { return replyIs(reply, "220"); }

std::string withoutBrackets(std::string_view text) {
    std::string result;
    for (char c : text)
        if (c != '<' && c != '>') result += c;
    return result;
}

// What became of one message of a batch file.
enum class Outcome {
    Sent,       // the server accepted it
    Refused,    // the server refused it; the connection is still usable
    Finished,   // no message left in the file ("QUIT" or its end)
    Lost,       // the connection failed (or the file did): nothing more goes over it
};

class SmtpSession {
public:
    SmtpSession(AgentState& agent, const SmtpServerSettings& settings, const SmtpWorkerOptions& options)
        : agent_(agent), status_(smtpWorkerStatus(agent)), settings_(settings), options_(options),
          dialogue_(agent, status_) {
        // The worker counts the replies that go into the transfer total itself (greeting, envelope).
        dialogue_.setCountingBytes(false);
    }

    int connect();
    void sendSpool();
    void quit();

private:
    int helo(const std::string& heloArgument);
    // EHLO and its reply lines: the AUTH mechanisms and whether STARTTLS is offered. False when
    // the link was lost; reply is the last line.
    bool extendedHello(const std::string& ehlo, bool& startTls, std::string& reply);
    int greet(const std::string& heloArgument);
    int sendSpoolFile(const std::string& name);
    int sendBatchFile(SpoolLineReader& reader);
    Outcome sendBatchMessage(SpoolLineReader& reader);
    Outcome batchRefused(const std::string& reply, const std::string& sender, SpoolLineReader& reader);
    int sendSingleFile(SpoolLineReader& reader);
    int sendHeader(SpoolLineReader& reader, SpoolFormat format, bool& end, bool& messageEnded);
    int sendBodyLine(const std::string& line, bool end);
    int queueLine(std::string_view line);
    int flushOutput();
    void skipMessage(SpoolLineReader& reader);

    int sendCommand(const std::string& command);
    // The last line of a reply; its lines, continuation lines ("250-") too, count into the
    // transfer total with countTotal, and those of code 250 are logged with logPositive. Empty
    // when the connection failed.
    std::string readReply(bool countTotal = false, bool logPositive = false);
    int connectionLost();
    int fileBrokeOff(SpoolLineReader& reader);
    Outcome lose() {
        connectionLost();
        return Outcome::Lost;
    }
    Outcome breakOff(SpoolLineReader& reader) {
        fileBrokeOff(reader);
        return Outcome::Lost;
    }

    AgentState& agent_;
    WorkerStatus status_;
    const SmtpServerSettings& settings_;
    const SmtpWorkerOptions& options_;
    ServerDialogue dialogue_;
    SpoolFormat format_ = SpoolFormat::Unknown;
    bool greetingPending_ = false;
    std::string mechanisms_;
    std::string burstBuffer_;
    std::string lastSent_;
    ServerReply reply_;
};

// ------------------------------------------------------------------ connection

int SmtpSession::sendCommand(const std::string& command) {
    lastSent_ = command;
    status_.addItemBytes(command.size() + 1);
    return dialogue_.send(command) ? 1 : 0;
}

std::string SmtpSession::readReply(bool countTotal, bool logPositive) {
    bool complete = dialogue_.readReply(reply_);
    for (const std::string& line : reply_.lines) {
        if (countTotal) status_.addTotalBytes(line.size() + 2);
        if (logPositive && replyIs(line, "250")) logLine(agent_, line, SmtpSlot, LogKind::Debug);
    }
    return complete ? reply_.last() : std::string();
}

int SmtpSession::connectionLost() {
    status_.markFailed();
    status_.setTransfer(std::string());
    status_.setInfo("Connection lost");
    status_.setConnected(false);
    // A time-out or a kill is named before the usual line.
    std::string cause = dialogue_.failureText();
    if (!cause.empty() && cause != "Connection lost") logLine(agent_, cause, SmtpSlot, LogKind::Warning);
    logLine(agent_, "Connection lost", SmtpSlot, LogKind::Warning);
    dialogue_.close();
    return 0;
}

// The file failed while a message was on its way: the connection is dropped rather than ending
// the message with ".", so that the server discards the part it has.
int SmtpSession::fileBrokeOff(SpoolLineReader& reader) {
    logLine(agent_, "Error: parsing Spoolfile", SmtpSlot, LogKind::Error);
    if (reader.tooLong()) logLine(agent_, "Spoolfile line too long", SmtpSlot, LogKind::Error);
    return connectionLost();
}

int SmtpSession::connect() {
    static constexpr GreetingStyle smtpGreeting{
        .protocol = "SMTP",
        .wellKnownTlsPort = SmtpTlsPort,
        .code = "220",
        .accepted = [](std::string_view line) { return startsWith(line, "220 "); },
        .refusalShown = true};
    status_.setConnected(false);
    ServerReply greeting;
    bool welcomed = openAndGreet(agent_, dialogue_, smtpGreeting,
                                 {.host = settings_.server, .port = settings_.port,
                                  .timeoutSeconds = settings_.timeoutSeconds, .tls = agent_.mail.smtpTls},
                                 greeting);
    // The greeting counts into the transfer total, as far as it came (an empty line ends it uncounted).
    for (const std::string& line : greeting.lines)
        if (!line.empty()) status_.addTotalBytes(line.size() + 2);
    if (!welcomed) return 0;
    status_.setConnected(true);
    logLine(agent_, "SMTP Connection established", SmtpSlot, LogKind::Connection);
    greetingPending_ = true;
    playSound(agent_, "LOGON.WAV");
    return 1;
}

// HELO (no login wanted) or "EHLO me" and the login, once per connection. Where TLS may be used
// on a connection in the clear, EHLO (with HELO's argument when there is no login) tells whether
// the server offers STARTTLS; a server that cannot say EHLO then still gets HELO, unless
// "starttls" asks for TLS.
int SmtpSession::greet(const std::string& heloArgument) {
    if (!greetingPending_) return 1;
    const bool login = !loginDisabled(settings_.authWord);
    if (!login && !dialogue_.upgradeWanted(true)) return helo(heloArgument);

    const std::string ehlo = login ? "EHLO me" : "EHLO " + heloArgument;
    bool startTls = false;
    std::string reply;
    if (!extendedHello(ehlo, startTls, reply)) return connectionLost();
    if (!replyIs(reply, "250")) {
        if (!login && !dialogue_.upgradeWanted(false)) return helo(heloArgument);
        // There is no fall-back to HELO: a server that cannot say EHLO cannot take the login.
        logLine(agent_, reply, SmtpSlot, LogKind::Error);
        status_.setInfo(login ? "No Authentication implemented" : reply);
        status_.markFailed();
        return 0;
    }
    if (dialogue_.upgradeWanted(startTls)) {
        if (!dialogue_.upgrade("STARTTLS", startTls, readyToStartTls))
            return dialogue_.failure() == DialogueFailure::TlsRefused ? 0 : connectionLost();
        // What the server offers may differ once the connection is private (AUTH often does).
        if (!extendedHello(ehlo, startTls, reply)) return connectionLost();
        if (!replyIs(reply, "250")) {
            logLine(agent_, reply, SmtpSlot, LogKind::Error);
            status_.setInfo(reply);
            status_.markFailed();
            return 0;
        }
    }
    if (login
        && smtpAuthenticate(agent_, dialogue_, settings_.authWord, mechanisms_, settings_.user, settings_.password) != 1)
        return dialogue_.broken() ? connectionLost() : 0;
    greetingPending_ = false;
    return 1;
}

int SmtpSession::helo(const std::string& heloArgument) {
    if (!sendCommand("HELO " + heloArgument)) return connectionLost();
    std::string reply = readReply(false, true);
    if (dialogue_.broken()) return connectionLost();
    if (!replyIs(reply, "250")) {
        logLine(agent_, reply, SmtpSlot, LogKind::Warning);
        status_.setInfo(reply.size() > 4 ? reply.substr(4) : reply);
        status_.markFailed();
        return 0;
    }
    greetingPending_ = false;
    return 1;
}

bool SmtpSession::extendedHello(const std::string& ehlo, bool& startTls, std::string& reply) {
    if (!sendCommand(ehlo)) return false;
    mechanisms_.clear();
    startTls = false;
    bool complete = dialogue_.readReply(reply_, "250");
    for (const std::string& line : reply_.lines) {
        if (!replyIs(line, "250")) continue;
        logLine(agent_, line, SmtpSlot, LogKind::Debug);
        mechanisms_ += authMechanismsOf(line);
        if (line.size() > 4 && equalsNoCase(blankField(line.substr(4), 1), "STARTTLS")) startTls = true;
    }
    reply = reply_.last();
    return complete;
}

void SmtpSession::quit() {
    status_.setTransfer("Quit");
    std::string reply = sendCommand("QUIT") ? readReply() : std::string();
    dialogue_.close();
    if (replyIs(reply, "221")) {
        status_.setConnected(false);
        status_.setInfo("Disconnected");
        logLine(agent_, "SMTP to " + settings_.server + " disconnected", SmtpSlot, LogKind::Connection);
        return;
    }
    status_.markFailed();
    status_.setConnected(false);
    logLine(agent_, "SMTP to " + settings_.server + " already terminated", SmtpSlot, LogKind::Connection);
}

// ------------------------------------------------------------------ the spool

// All batch files first, then the single-message files, each kind in the order of their names.
void SmtpSession::sendSpool() {
    std::string directory = settings_.spoolDirectory.substr(0, settings_.spoolDirectory.size() - 1);
    for (const char* pattern : {"M????.OUT", "*.EML"}) {
        std::vector<std::string> names = platform::listDirectory(directory, pattern);
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            if (agent_.exitRequested != 0 || !status_.isConnected()) break;
            sendSpoolFile(name);
            if (agent_.exitRequested != 0) {
                status_.setInfo(agent_.exitMessage);
                return;
            }
        }
    }
}

int SmtpSession::sendSpoolFile(const std::string& name) {
    std::string path = settings_.spoolDirectory + name;
    platform::File file;
    {
        platform::MutexHold hold(agent_.fileOpenMutex);
        file = platform::File::open(path, platform::File::Mode::Read);
    }
    if (!file.isOpen()) {
        logLine(agent_, "Access denied: " + name, SmtpSlot, LogKind::Warning);
        return 0;
    }
    logLine(agent_, "Sending: " + name, SmtpSlot, LogKind::Trace);
    char firstBytes[4] = {};
    std::size_t got = file.read(firstBytes, sizeof firstBytes);
    file.seek(0);
    status_.setFileBytes(static_cast<std::uint32_t>(std::max<std::int64_t>(file.size(), 0)));
    format_ = spoolFormatOf(std::string_view(firstBytes, got));

    SpoolLineReader reader(file);
    int result = 0;
    if (format_ == SpoolFormat::Unknown) {
        status_.setBatchMode(false);
        status_.setInfo("unknown Format of Spoolfile!!!");
        logLine(agent_, "Mode: unknown Format of Spoolfile", SmtpSlot, LogKind::Warning);
        for (int i = 0; i < 4; ++i) platform::beep();
        options_.pause(UnknownFormatPauseMs);
    } else {
        bool batch = format_ == SpoolFormat::Batch;
        status_.setBatchMode(batch);
        logLine(agent_, batch ? "Mode: Batched Smtp" : "Mode: Normal Smtp", SmtpSlot, LogKind::Trace);
        std::string fault = spoolFileFault(reader, format_);
        if (!fault.empty()) {
            logLine(agent_, "Error in Spoolfile " + name + ": " + fault, SmtpSlot, LogKind::Warning);
            status_.setInfo("Error in Spoolfile " + name);
            status_.markFailed();
        } else {
            result = batch ? sendBatchFile(reader) : sendSingleFile(reader);
        }
    }
    file.close();

    if (result != 1) {
        logLine(agent_, "Error sending: " + name, SmtpSlot, LogKind::Warning);
        return 0;
    }
    if (agent_.spoolStorage->remove(path)) {
        logLine(agent_, "Spoolfile deleted", SmtpSlot, LogKind::Trace);
    } else {
        // The server has the mail: a file that stays would send it a second time next run.
        logLine(agent_, "Error deleting Spoolfile", SmtpSlot, LogKind::Warning);
        status_.markFailed();
    }
    return 1;
}

// ------------------------------------------------------------------ batch files

// Every message of the file goes out, one envelope and message after the other, until "QUIT" or
// the end of the file; the file counts as sent only when the server accepted all of them.
int SmtpSession::sendBatchFile(SpoolLineReader& reader) {
    status_.resetItemBytes();
    status_.setTransfer(std::string(SendBytesPlaceholder));
    bool end = false;
    std::string helo = reader.readLine(end);
    if (!greet(helo.size() > 5 ? helo.substr(5) : std::string())) return 0;
    bool allAccepted = true;
    for (;;) {
        switch (sendBatchMessage(reader)) {
        case Outcome::Sent: break;
        case Outcome::Refused: allAccepted = false; break;
        case Outcome::Finished: return allAccepted ? 1 : 0;
        case Outcome::Lost: return 0;
        }
        if (dialogue_.broken()) return 0;
    }
}

Outcome SmtpSession::sendBatchMessage(SpoolLineReader& reader) {
    status_.resetItemBytes();
    std::string sender;
    bool end = false;
    bool envelopeStarted = false;
    for (;;) {
        std::string line = reader.readLine(end);
        if (reader.failed()) return breakOff(reader);
        if (line == "QUIT" || (!envelopeStarted && line.empty() && end)) return Outcome::Finished;
        envelopeStarted = true;
        if (startsWith(line, "MAIL FROM:")) {
            sender = withoutBrackets(line.substr(10, 80));
            if (!settings_.envelopeOverride.empty()) sender = settings_.envelopeOverride;
            else if (!settings_.senderRedirect.empty()) sender = settings_.senderRedirect;
            line = "MAIL FROM:<" + sender + ">";
            status_.setTransfer("Mail from: " + sender);
            logLine(agent_, "Mail from: <" + sender + ">", SmtpSlot, LogKind::Message);
        } else if (startsWith(line, "RCPT TO:")) {
            std::string recipient = line.substr(8, 80);
            status_.setInfo("Mail to: " + withoutBrackets(recipient));
            logLine(agent_, "Mail to: " + recipient, SmtpSlot, LogKind::Message);
        } else if (line == "DATA") {
            status_.setTransfer(std::string(SendBytesPlaceholder));
            logLine(agent_, line, SmtpSlot, LogKind::Debug);
        }
        if (!sendCommand(line)) return lose();
        std::string reply = readReply(true, true);
        if (line == "DATA") {
            if (replyIs(reply, "354")) break;
            return batchRefused(reply, sender, reader);
        }
        if (replyIs(reply, "250") && (reply.size() == 3 || reply[3] == ' ')) continue;
        if (replyIs(reply, "354")) break;
        return batchRefused(reply, sender, reader);
    }

    bool messageEnded = false;
    if (!sendHeader(reader, SpoolFormat::Batch, end, messageEnded)) return Outcome::Lost;
    // The file carries the dot-stuffing and the final "." already.
    while (!messageEnded) {
        std::string line = reader.readLine(end);
        if (reader.failed() || (end && line != ".")) return breakOff(reader);
        if (line == "--") line = "-- ";
        messageEnded = line == ".";
        if (!sendBodyLine(line, false)) return lose();
    }
    std::string reply = readReply();
    if (dialogue_.broken()) return lose();
    if (replyIs(reply, "250")) {
        logLine(agent_, reply, SmtpSlot, LogKind::Info);
        return Outcome::Sent;
    }
    status_.markFailed();
    logLine(agent_, lastSent_, SmtpSlot, LogKind::Warning);
    logLine(agent_, reply, SmtpSlot, LogKind::Warning);
    return Outcome::Refused;
}

// The envelope was refused: the user gets an error mail, the server a reset, and the rest of the
// message in the file is passed over so that the next message can follow.
Outcome SmtpSession::batchRefused(const std::string& reply, const std::string& sender, SpoolLineReader& reader) {
    if (reply.empty()) return lose();
    status_.markFailed();
    status_.setTransfer(std::string());
    status_.setInfo(reply.size() > 4 ? reply.substr(4) : std::string());
    logLine(agent_, reply, SmtpSlot, LogKind::Warning);
    writeErrorMail(agent_, sender, reply);
    logLine(agent_, "Reset Connection", SmtpSlot, LogKind::Info);
    std::string resetReply = sendCommand("RSET") ? readReply() : std::string();
    if (resetReply.empty()) return lose();
    logLine(agent_, resetReply, SmtpSlot, LogKind::Info);
    options_.pause(RefusalPauseMs);
    skipMessage(reader);
    return Outcome::Refused;
}

void SmtpSession::skipMessage(SpoolLineReader& reader) {
    bool end = false;
    while (!end && reader.readLine(end) != ".") {
    }
}

// ------------------------------------------------------------------ single-message files

int SmtpSession::sendSingleFile(SpoolLineReader& reader) {
    // The envelope comes from the header, which is scanned from the first line on.
    std::string sender, recipient;
    bool end = false;
    while (!end) {
        std::string line = reader.readLine(end);
        if (line.empty()) break;
        if (startsWithNoCase(line, "FROM:"))
            sender = settings_.senderRedirect.empty() ? extractAddress(agent_, line) : settings_.senderRedirect;
        if (startsWithNoCase(line, "TO:")) recipient = line.size() > 4 ? line.substr(4, 255) : std::string();
    }
    if (!reader.rewind()) return fileBrokeOff(reader);
    if (sender.empty() || recipient.empty()) {
        status_.markFailed();
        return 0;
    }
    if (!settings_.envelopeOverride.empty()) sender = settings_.envelopeOverride;
    std::size_t at = sender.find('@');
    std::string heloArgument = at == std::string::npos ? std::string("me") : sender.substr(at + 1, 255);

    status_.resetItemBytes();
    if (!greet(heloArgument)) {
        status_.markFailed();
        return 0;
    }

    struct Step {
        std::string command;
        const char* expected;
    };
    status_.setTransfer("Mail from: " + sender);
    logLine(agent_, "Mail from: <" + sender + ">", SmtpSlot, LogKind::Message);
    Step steps[] = {{"MAIL FROM:<" + sender + ">", "250"}, {"RCPT TO:<" + recipient + ">", "250"}, {"DATA", "354"}};
    for (const Step& step : steps) {
        if (step.command == "DATA") {
            status_.setTransfer(std::string(SendBytesPlaceholder));
        } else if (startsWith(step.command, "RCPT")) {
            status_.setInfo("To: " + recipient);
            status_.setTransfer("Mail to: " + recipient);
            logLine(agent_, "Mail to: <" + recipient + ">", SmtpSlot, LogKind::Message);
        }
        if (!sendCommand(step.command)) return connectionLost();
        std::string reply = readReply();
        if (dialogue_.broken()) return connectionLost();
        if (!replyIs(reply, step.expected)) {
            status_.markFailed();
            logLine(agent_, step.command, SmtpSlot, LogKind::Warning);
            logLine(agent_, reply, SmtpSlot, LogKind::Warning);
            return 0;
        }
    }

    // Line 1 is the envelope line, never sent.
    reader.readLine(end);
    bool messageEnded = false;
    burstBuffer_.clear();
    if (!end && !sendHeader(reader, SpoolFormat::Single, end, messageEnded)) return 0;
    while (!end) {
        std::string line = reader.readLine(end);
        if (reader.failed()) return fileBrokeOff(reader);
        prepareTextLine(line);
        if (!sendBodyLine(line, false)) return connectionLost();
    }
    if (!sendBodyLine(".", true)) return connectionLost();
    std::string reply = readReply();
    if (dialogue_.broken()) return connectionLost();
    if (replyIs(reply, "250")) {
        logLine(agent_, reply, SmtpSlot, LogKind::Info);
        return 1;
    }
    logLine(agent_, reply, SmtpSlot, LogKind::Warning);
    status_.markFailed();
    return 0;
}

// ------------------------------------------------------------------ message text

// The header up to and including its empty line, rewritten on the way. A batch message that ends
// ("." ) before any empty line ends here too.
int SmtpSession::sendHeader(SpoolLineReader& reader, SpoolFormat format, bool& end, bool& messageEnded) {
    std::string localAddress = dialogue_.localAddress();
    burstBuffer_.clear();
    while (!end) {
        std::string line = reader.readLine(end);
        if (reader.failed()) return fileBrokeOff(reader);
        if (format == SpoolFormat::Batch && line == ".") {
            messageEnded = true;
            return sendBodyLine(line, true) ? 1 : connectionLost();
        }
        RewrittenHeader rewritten = rewriteHeaderLine(agent_, line, format, settings_.senderRedirect, localAddress);
        if (rewritten.clientLine.empty()) {
            status_.addItemBytes(rewritten.line.size() + 1);
            if (!queueLine(rewritten.line)) return connectionLost();
        } else {
            status_.addItemBytes(rewritten.clientLine.size() + 1);
            if (!queueLine(rewritten.line) || !queueLine(rewritten.clientLine)) return connectionLost();
        }
        if (line.empty()) break;
    }
    if (format == SpoolFormat::Batch && end && !messageEnded) return fileBrokeOff(reader);
    return 1;
}

int SmtpSession::sendBodyLine(const std::string& line, bool end) {
    status_.addItemBytes(line.size() + 1);
    if (!queueLine(line)) return 0;
    if (line == "." || end) return flushOutput();
    return 1;
}

// With burst on, lines collect into sends of just over 2048 bytes; with it off, each line is a
// send of its own.
int SmtpSession::queueLine(std::string_view line) {
    burstBuffer_.append(line);
    burstBuffer_.append("\r\n");
    if (!settings_.burst || burstBuffer_.size() > BurstSendBytes) return flushOutput();
    return 1;
}

int SmtpSession::flushOutput() {
    if (burstBuffer_.empty()) return 1;
    int sent = dialogue_.sendText(burstBuffer_) ? 1 : 0;
    burstBuffer_.clear();
    return sent;
}

bool smtpDisabled(const AgentState& agent) {
    std::string servers = trimBlanks(agent.mail.smtpServers);
    return agent.smtpEnabled == 0 || servers.empty() || equalsNoCase(servers, "disabled");
}

}  // namespace

void smtpWorkerMain(AgentState& agent, int slot) {
    smtpWorkerMain(agent, slot, SmtpWorkerOptions());
}

void smtpWorkerMain(AgentState& agent, int /*slot*/, const SmtpWorkerOptions& options) {
    smtpWorkerStatus(agent).setInfo("Reading configuration");
    if (smtpDisabled(agent)) {
        smtpWorkerStatus(agent).setInfo("Disabled");
        return;
    }
    std::size_t serverCount = smtpServerCount(agent.mail, agent.hostKind);
    for (std::size_t index = 1; index <= serverCount; ++index) {
        SmtpServerSettings settings = smtpServerSettings(agent.mail, index);
        smtpWorkerStatus(agent).setServer(settings.server);
        std::string directory = settings.spoolDirectory.substr(0, settings.spoolDirectory.size() - 1);
        bool skip = false;
        if (!platform::directoryExists(directory)) {
            logLine(agent, "Missing directory: " + settings.spoolDirectory, SmtpSlot, LogKind::Error);
            skip = true;
        }
        // Only batch files are looked for: single-message files alone do not open a connection.
        bool found = !platform::listDirectory(directory, "M????.OUT").empty();
        if (!found) {
            logLine(agent, "SMTP Nothing to send to " + settings.server, SmtpSlot, LogKind::Statistics);
            smtpWorkerStatus(agent).setInfo("Nothing to do ...");
        } else if (skip) {
            logLine(agent, "Skipping configuration", SmtpSlot, LogKind::Warning);
        } else {
            logLine(agent, "SMTP Starting to " + settings.server, SmtpSlot, LogKind::SessionStart);
            SmtpSession session(agent, settings, options);
            if (session.connect()) {
                session.sendSpool();
                session.quit();
            } else {
                smtpWorkerStatus(agent).setInfo("not reachable");
                logLine(agent, "SMTP Server " + settings.server + " not reachable", SmtpSlot, LogKind::Warning);
            }
        }
        if (agent.exitRequested != 0) {
            smtpWorkerStatus(agent).setInfo(agent.exitMessage);
            logLine(agent, agent.exitMessage, SmtpSlot, LogKind::Warning);
            break;
        }
    }
}
