// A loopback server that plays a script, for the faults real servers will not produce: stalls,
// a close in the middle of a line, huge lines, stray CR bytes, replies split over several
// segments. It runs on its own thread, listens on 127.0.0.1 at an ephemeral port, records every
// line the client sends, and bounds every wait, so a client that goes astray makes the script
// fail instead of hanging the test.
#pragma once

#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Platform.h"
#include "tests/support/TlsServerSide.h"

struct ScriptStep {
    enum class Kind {
        Send,            // bytes as they are
        SendInSegments,  // bytes in pieces of `count` bytes, `milliseconds` apart
        Expect,          // one line from the client, equal to `text` (recorded either way)
        ExpectPrefix,    // one line from the client, starting with `text`
        ReceiveLine,     // one line from the client, whatever it is
        Stall,           // say nothing for `milliseconds`
        Close,           // send `text` (when there is one), then close the connection
        NextConnection,  // close the connection and accept the next one
        Serve,           // answer every client line through `responder` until it ends the session
        StartTls,        // the server's side of the TLS handshake, now (after a scripted go-ahead)
        CloseMidRecord,  // send `text` in a TLS record cut off half-way, then close
    };
    Kind kind;
    std::string text;
    int count = 0;
    int milliseconds = 0;
    // What a Serve step says to one client line: bytes to send, then whether the session goes on.
    struct Answer {
        std::string bytes;
        enum class Then { Continue, Close, End } then = Then::Continue;
    };
    std::function<Answer(const std::string& line)> responder;
};

using Script = std::vector<ScriptStep>;

namespace script {
ScriptStep sendLine(std::string line);  // line + CR LF
ScriptStep sendRaw(std::string bytes);
ScriptStep sendInSegments(std::string bytes, int segmentBytes, int pauseMs = 30);
ScriptStep expect(std::string line);
ScriptStep expectPrefix(std::string prefix);
ScriptStep receiveLine();
ScriptStep stall(int milliseconds);
ScriptStep close();
ScriptStep closeMidLine(std::string partialLine);  // sends the bytes, then closes
ScriptStep nextConnection();
// Parts of a dialogue one after the other, as one script.
Script joined(std::initializer_list<Script> parts);
// A server played by a function instead of a list: each client line is read, answered in full, and
// only then is the next line read (a server that reads nothing until its answers are written).
ScriptStep serve(std::function<ScriptStep::Answer(const std::string& line)> responder);
ScriptStep startTls();
ScriptStep closeMidRecord(std::string bytes);
}  // namespace script

// How the server answers a client line "CAPA" (POP3) or "CAPABILITIES" (NNTP) outside the script
// (clients ask for them after the greeting or the login): the line is neither matched against the
// script nor recorded. None of the answers offers STLS or STARTTLS.
enum class Capabilities {
    WithoutPipelining,   // a list without PIPELINING: the client keeps one command at a time
    WithPipelining,      // a list with PIPELINING: the script must expect commands in flight
    Refused,             // "-ERR"
    Scripted,            // no special handling: CAPA is a line of the script like any other
};

struct ScriptedServerOptions {
    int readTimeoutMs = 5000;
    Capabilities capabilities = Capabilities::WithoutPipelining;
    // When above 0, the send and receive buffers of the connection are kept this small, so that a
    // client that writes without reading fills them soon.
    int socketBufferBytes = 0;
    // TLS: the server's certificate (with its chain) and key, in PEM. With implicitTls the
    // handshake follows every accept; otherwise a StartTls step starts it.
    std::string tlsCertificatePem;
    std::string tlsKeyPem;
    bool implicitTls = false;
};

class ScriptedServer {
public:
    // Starts listening at once; the client may connect as soon as the constructor returns.
    // readTimeoutMs bounds each wait for a client line and for the client to connect.
    explicit ScriptedServer(Script steps, int readTimeoutMs = 5000);
    ScriptedServer(Script steps, ScriptedServerOptions options);
    ~ScriptedServer();  // stops a script still running
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    int port() const { return port_; }
    bool listening() const { return listener_ != platform::InvalidSocket; }

    // Waits (bounded) until the script has run to its end. After the last step the server keeps
    // recording the client's lines until the client closes or stays silent for readTimeoutMs.
    bool waitFinished(int timeoutMs = 10000);
    // Every line the client sent, without CR LF, across all connections.
    std::vector<std::string> received() const;
    // Script mismatches and failures, one text each; empty when the script ran as written.
    std::vector<std::string> failures() const;
    int connectionsAccepted() const { return connectionsAccepted_.load(); }
    // How often the client asked CAPA outside the script.
    int capabilityRequests() const { return capabilityRequests_.load(); }
    // The most client lines that were already received, unanswered, when a line was taken: more
    // than 0 means the client had commands in flight.
    int mostLinesWaiting() const { return mostLinesWaiting_.load(); }
    // Steps played to their end so far: shows where the script stands while it still runs.
    int stepsPlayed() const { return stepsPlayed_.load(); }

private:
    void run();
    bool playStep(const ScriptStep& step);
    bool acceptClient();
    void closeClient();
    bool sendBytes(std::string_view bytes);
    bool startTls();
    // Waits (bounded) for bytes from the client and takes them: > 0, 0 at the end, -1 on a failure,
    // -2 on a time-out.
    long receiveBlock(char* block, std::size_t size);
    // One line from the client; false (and a failure noted) on time-out or closed connection.
    bool readClientLine(std::string& line, bool quietAtEnd);
    void fail(std::string text);
    bool sleepUnlessStopped(int milliseconds);

    bool answerNewsCapabilities(const std::string& line);
    bool answerCapabilities(const std::string& line);

    Script steps_;
    int readTimeoutMs_;
    Capabilities capabilities_ = Capabilities::WithoutPipelining;
    int socketBufferBytes_ = 0;
    std::atomic<int> capabilityRequests_{0};
    std::atomic<int> mostLinesWaiting_{0};
    int port_ = 0;
    platform::SocketHandle listener_ = platform::InvalidSocket;
    std::atomic<platform::SocketHandle> client_{platform::InvalidSocket};
    std::string pending_;  // bytes of the client after the last complete line
    std::string tlsCertificatePem_;
    std::string tlsKeyPem_;
    bool implicitTls_ = false;
    std::unique_ptr<TlsServerSide> tls_;   // while the connection speaks TLS
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> finished_{false};
    std::atomic<int> connectionsAccepted_{0};
    std::atomic<int> stepsPlayed_{0};
    mutable std::mutex recordMutex_;
    std::vector<std::string> received_;
    std::vector<std::string> failures_;
    std::thread thread_;
};
