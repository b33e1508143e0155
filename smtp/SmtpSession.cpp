// The connection steps of the SMTP session: commands and replies, connect and greeting, HELO or
// EHLO with STARTTLS and the login, the loss of the connection, and QUIT.
#include "smtp/SmtpSession.h"

#include "core/HostInstallation.h"
#include "core/Log.h"
#include "core/Secret.h"
#include "core/SecretCommand.h"
#include "core/Text.h"
#include "net/ServerGreeting.h"
#include "smtp/SmtpAuth.h"

namespace {

// Where "SmtpTls=auto" speaks TLS from the first byte.
constexpr int SmtpTlsPort = 465;

bool readyToStartTls(std::string_view reply) { return startsWith(reply, "220"); }

}  // namespace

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
    pipelining_ = chunking_ = false;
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
    if (login && !authenticate()) return dialogue_.broken() ? connectionLost() : 0;
    greetingPending_ = false;
    return 1;
}

// The password or token comes from the password command where one is set, only now that the login
// needs it, and is wiped once the exchange is over.
int SmtpSession::authenticate() {
    if (settings_.passwordCommand.empty())
        return smtpAuthenticate(agent_, dialogue_, settings_.authWord, mechanisms_, settings_.user, settings_.password);
    std::string secret;
    if (!secretFromCommand(agent_, status_, settings_.passwordCommand, settings_.timeoutSeconds, secret)) {
        // Unlike a refused login, which the next file tries again, a command that let us down
        // once would only do so again: the server's remaining files wait for the next run.
        passwordCommandFailed_ = true;
        return 0;
    }
    int result = smtpAuthenticate(agent_, dialogue_, settings_.authWord, mechanisms_, settings_.user, secret);
    wipeSecret(secret);
    return result;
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
    pipelining_ = false;
    chunking_ = false;
    bool complete = dialogue_.readReply(reply_, "250");
    for (const std::string& line : reply_.lines) {
        if (!replyIs(line, "250")) continue;
        logLine(agent_, line, SmtpSlot, LogKind::Debug);
        mechanisms_ += authMechanismsOf(line);
        std::string keyword = line.size() > 4 ? blankField(line.substr(4), 1) : std::string();
        if (equalsNoCase(keyword, "STARTTLS")) startTls = true;
        if (equalsNoCase(keyword, "PIPELINING")) pipelining_ = true;
        if (equalsNoCase(keyword, "CHUNKING")) chunking_ = true;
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
