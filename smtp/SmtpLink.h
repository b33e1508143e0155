// The SMTP worker's side of the server dialogue: command lines out, reply lines in, and the
// message text in whole sends when bursting. Once the dialogue failed in any way (the server
// closed, a time-out, a kill from the console) the link counts as lost and sends nothing more;
// failureText() then names what happened.
#pragma once

#include <string>
#include <string_view>

#include "net/ServerDialogue.h"
#include "smtp/SmtpExchange.h"

struct AgentState;

class SmtpLink : public SmtpExchange {
public:
    explicit SmtpLink(AgentState& agent);

    // Connects and publishes the socket for the kill keys, with TLS from the first byte where the
    // settings say so (on 465 under "auto"). Returns 1 or 0.
    int open(const std::string& server, int port, int timeoutMs, const TlsSettings& tls);
    // Whether STARTTLS is to be asked, given whether EHLO listed it.
    bool upgradeWanted(bool offered) const { return dialogue_.upgradeWanted(offered); }
    // STARTTLS and the handshake. Returns 1, or 0 with the link lost (tlsRefused() when TLS was
    // the cause; it is reported already).
    int upgrade(bool offered);
    bool tlsRefused() const { return dialogue_.failure() == DialogueFailure::TlsRefused; }
    int sendCommand(std::string_view command) override;
    // Bytes as they are (lines already ended with CR LF).
    int sendBytes(std::string_view bytes);
    // One reply line, cut at the dialogue's line bound; empty once the link is lost.
    std::string readReplyLine() override;
    // One reply, its continuation lines first (see ServerDialogue::readReply). False once the
    // link is lost; reply.lines then holds what came before.
    bool readReply(ServerReply& reply, std::string_view code = {});
    bool lost() const override { return lost_ || !dialogue_.isOpen(); }
    const char* failureText() const { return dialogue_.failureText(); }
    void close() { dialogue_.close(); }
    std::string localAddress() const { return dialogue_.localAddress(); }

private:
    ServerDialogue dialogue_;
    bool lost_ = false;
};
