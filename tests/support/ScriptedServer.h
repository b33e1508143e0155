// A loopback server that plays a script, for the faults real servers will not produce: stalls,
// a close in the middle of a line, huge lines, stray CR bytes, replies split over several
// segments. It runs on its own thread, listens on 127.0.0.1 at an ephemeral port, records every
// line the client sends, and bounds every wait, so a client that goes astray makes the script
// fail instead of hanging the test.
#pragma once

#include <atomic>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Platform.h"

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
    };
    Kind kind;
    std::string text;
    int count = 0;
    int milliseconds = 0;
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
}  // namespace script

class ScriptedServer {
public:
    // Starts listening at once; the client may connect as soon as the constructor returns.
    // readTimeoutMs bounds each wait for a client line and for the client to connect.
    explicit ScriptedServer(Script steps, int readTimeoutMs = 5000);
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
    // Steps played to their end so far: shows where the script stands while it still runs.
    int stepsPlayed() const { return stepsPlayed_.load(); }

private:
    void run();
    bool playStep(const ScriptStep& step);
    bool acceptClient();
    void closeClient();
    bool sendBytes(std::string_view bytes);
    // One line from the client; false (and a failure noted) on time-out or closed connection.
    bool readClientLine(std::string& line, bool quietAtEnd);
    void fail(std::string text);
    bool sleepUnlessStopped(int milliseconds);

    Script steps_;
    int readTimeoutMs_;
    int port_ = 0;
    platform::SocketHandle listener_ = platform::InvalidSocket;
    std::atomic<platform::SocketHandle> client_{platform::InvalidSocket};
    std::string pending_;  // bytes of the client after the last complete line
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> finished_{false};
    std::atomic<int> connectionsAccepted_{0};
    std::atomic<int> stepsPlayed_{0};
    mutable std::mutex recordMutex_;
    std::vector<std::string> received_;
    std::vector<std::string> failures_;
    std::thread thread_;
};
