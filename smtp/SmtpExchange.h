// The command/reply exchange the SMTP steps are written against: one command line out, one reply
// in. The worker's connection implements it; the login tables of the tests use a scripted one.
#pragma once

#include <string>
#include <string_view>

class SmtpExchange {
public:
    virtual ~SmtpExchange() = default;
    // Sends the command followed by CR LF. Returns 1, or 0 when the connection failed.
    virtual int sendCommand(std::string_view command) = 0;
    // The next reply line; empty when the connection failed (then lost() is true).
    virtual std::string readReplyLine() = 0;
    // The connection failed (error, time-out, closed by the server or by the kill keys).
    virtual bool lost() const = 0;
};
