// The SMTP worker's session with one server, in the order it runs: connect and greeting, greet
// (HELO, or EHLO and the login), then for each spool file the envelope, DATA, the message and its
// reply, and finally QUIT. Each step reports its own failure (log line, information text, failed
// flag) and returns 0, so the steps above it stay short. Internal to smtp/: the connection steps
// are in SmtpSession.cpp, the spool files and their messages in SpoolSending.cpp.
#pragma once

#include <string>
#include <string_view>

#include "core/AgentState.h"
#include "core/WorkerStatus.h"
#include "net/ServerDialogue.h"
#include "smtp/OutgoingSpool.h"
#include "smtp/SmtpServerSettings.h"
#include "smtp/SmtpWorker.h"
#include "spool/SpoolLineReader.h"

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
    // What became of one message of a batch file.
    enum class Outcome {
        Sent,       // the server accepted it
        Refused,    // the server refused it; the connection is still usable
        Finished,   // no message left in the file ("QUIT" or its end)
        Lost,       // the connection failed (or the file did): nothing more goes over it
    };
    // Whether the reply carries the code (its first three characters).
    static bool replyIs(std::string_view reply, std::string_view code) { return reply.substr(0, 3) == code; }

    // The connection (SmtpSession.cpp).
    // HELO (no login wanted) or EHLO and the login, once per connection.
    int greet(const std::string& heloArgument);
    int helo(const std::string& heloArgument);
    int authenticate();
    // EHLO and its reply lines: the AUTH mechanisms and whether STARTTLS is offered. False when
    // the connection was lost; reply is the last line.
    bool extendedHello(const std::string& ehlo, bool& startTls, std::string& reply);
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

    // The spool files and their messages (SpoolSending.cpp).
    int sendSpoolFile(const std::string& name);
    int sendBatchFile(SpoolLineReader& reader);
    Outcome sendBatchMessage(SpoolLineReader& reader);
    Outcome batchRefused(const std::string& reply, const std::string& sender, SpoolLineReader& reader);
    // RSET after a refused envelope, logged. 0 when the connection failed (not yet reported).
    int resetTransaction();
    void skipMessage(SpoolLineReader& reader);
    int sendSingleFile(SpoolLineReader& reader);
    int sendHeader(SpoolLineReader& reader, SpoolFormat format, bool& end, bool& messageEnded);
    int sendBodyLine(const std::string& line, bool end);
    int queueLine(std::string_view line);
    int flushOutput();

    AgentState& agent_;
    WorkerStatus status_;
    const SmtpServerSettings& settings_;
    const SmtpWorkerOptions& options_;
    ServerDialogue dialogue_;
    SpoolFormat format_ = SpoolFormat::Unknown;
    bool greetingPending_ = false;
    bool passwordCommandFailed_ = false;   // the server's files stop: see authenticate()
    std::string mechanisms_;
    std::string burstBuffer_;
    std::string lastSent_;
    ServerReply reply_;
};
