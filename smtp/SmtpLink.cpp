/*
 * Puts the SMTP worker's connection behind the SmtpExchange interface. Each call first checks
 * lost(), then hands the work to the ServerDialogue, and on any failure sets lost_. Once that
 * happens, later sends and reads return at once without touching the connection. open() must run
 * first, because it passes the TLS settings to the dialogue before connecting.
 */
#include "smtp/SmtpLink.h"

#include "core/WorkerStatus.h"

SmtpLink::SmtpLink(AgentState& agent) : dialogue_(agent, smtpWorkerStatus(agent)) {
    // The worker counts the replies that go into the transfer total itself (greeting, envelope).
    dialogue_.setCountingBytes(false);
}

namespace {

// Where "SmtpTls=auto" speaks TLS from the first byte.
constexpr int SmtpTlsPort = 465;

bool readyToStartTls(std::string_view reply) { return reply.substr(0, 3) == "220"; }

}  // namespace

int SmtpLink::open(const std::string& server, int port, int timeoutMs, const TlsSettings& tls) {
    // The TLS settings go in before the connect so that "auto" can speak TLS from the first byte
    // on port 465.
    dialogue_.setTls(tls, SmtpTlsPort);
    lost_ = !dialogue_.open(server, port, timeoutMs);
    return lost_ ? 0 : 1;
}

int SmtpLink::upgrade(bool offered) {
    // The server's STARTTLS reply counts as ready when its first three characters are "220", so
    // "220 2.0.0 Ready" lets the handshake start.
    if (lost() || !dialogue_.upgrade("STARTTLS", offered, readyToStartTls)) {
        lost_ = true;
        return 0;
    }
    return 1;
}

int SmtpLink::sendCommand(std::string_view command) {
    if (lost() || !dialogue_.send(command)) {
        lost_ = true;
        return 0;
    }
    return 1;
}

int SmtpLink::sendBytes(std::string_view bytes) {
    if (lost() || !dialogue_.sendText(bytes)) {
        lost_ = true;
        return 0;
    }
    return 1;
}

std::string SmtpLink::readReplyLine() {
    std::string line;
    // An empty line is also what a failure returns, so callers tell the two apart by lost().
    if (lost() || !dialogue_.readStatusLine(line)) {
        lost_ = true;
        return {};
    }
    return line;
}

bool SmtpLink::readReply(ServerReply& reply, std::string_view code) {
    if (lost() || !dialogue_.readReply(reply, code)) {
        lost_ = true;
        return false;
    }
    return true;
}
