// The SMTP worker's connection to one server: command lines out, reply lines in. Reply lines are
// kept to a bounded length whatever the server sends; a connection that failed in any way (error,
// time-out, closed by the server or by the console's kill keys) counts as lost from then on.
#pragma once

#include <string>
#include <string_view>

#include "core/LineConnection.h"
#include "smtp/SmtpExchange.h"

struct AgentState;

// Longer reply lines are cut here; the rest of the line is read and dropped.
constexpr std::size_t MaxReplyLineBytes = 4096;

class SmtpLink : public SmtpExchange {
public:
    explicit SmtpLink(AgentState& agent) : connection_(agent) {}

    int open(const std::string& server, int port, int timeoutMs) { return connection_.open(server, port, timeoutMs); }
    int sendCommand(std::string_view command) override;
    // Bytes as they are (lines already ended with CR LF).
    int sendBytes(std::string_view bytes);
    std::string readReplyLine() override;
    bool lost() const override { return lost_ || !connection_.isOpen(); }
    void close() { connection_.close(); }

    platform::SocketHandle socket() const { return connection_.socket(); }
    std::string localAddress() const { return connection_.localAddress(); }

private:
    LineConnection connection_;
    std::string piece_;
    bool lost_ = false;
};
