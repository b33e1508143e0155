/*
 * Plays a list of steps against loopback clients on a background thread: the constructor opens the
 * listener and starts run(), which accepts a connection and hands each step to playStep until a
 * step fails or the list ends. Steps write through sendBytes and read through readClientLine,
 * which keeps partial input in pending_, answers capability queries itself and records every other
 * line. Once a handshake succeeds, tls_ carries both directions until closeClient drops it. The
 * test thread reads only atomics and the mutex-guarded records, and stopRequested_ ends each
 * sliced wait within one slice.
 */
#include "tests/support/ScriptedServer.h"

#include <algorithm>
#include <chrono>

#include "tests/support/Loopback.h"

namespace {

// Waits are cut into slices this long so that a server being destroyed stops promptly without
// another thread having to touch its sockets.
constexpr int SliceMs = 50;

// Cuts a text to 80 characters for failure messages: a 200-byte line shows its first 80 in quotes,
// then "... (200 bytes)".
std::string quoted(std::string_view text) {
    constexpr std::size_t shown = 80;
    std::string result = "\"" + std::string(text.substr(0, shown)) + "\"";
    if (text.size() > shown) result += "... (" + std::to_string(text.size()) + " bytes)";
    return result;
}

}  // namespace

namespace script {
ScriptStep sendLine(std::string line) { return {ScriptStep::Kind::Send, line + "\r\n"}; }
ScriptStep sendRaw(std::string bytes) { return {ScriptStep::Kind::Send, std::move(bytes)}; }
ScriptStep sendInSegments(std::string bytes, int segmentBytes, int pauseMs) {
    return {ScriptStep::Kind::SendInSegments, std::move(bytes), segmentBytes, pauseMs};
}
ScriptStep expect(std::string line) { return {ScriptStep::Kind::Expect, std::move(line)}; }
ScriptStep expectPrefix(std::string prefix) { return {ScriptStep::Kind::ExpectPrefix, std::move(prefix)}; }
ScriptStep receiveLine() { return {ScriptStep::Kind::ReceiveLine, {}}; }
ScriptStep stall(int milliseconds) { return {ScriptStep::Kind::Stall, {}, 0, milliseconds}; }
ScriptStep close() { return {ScriptStep::Kind::Close, {}}; }
ScriptStep closeMidLine(std::string partialLine) {
    // A Send followed by a Close, expressed as one step for readable scripts.
    return {ScriptStep::Kind::Close, std::move(partialLine)};
}
ScriptStep nextConnection() { return {ScriptStep::Kind::NextConnection, {}}; }
Script joined(std::initializer_list<Script> parts) {
    Script steps;
    for (const Script& part : parts) steps.insert(steps.end(), part.begin(), part.end());
    return steps;
}
ScriptStep serve(std::function<ScriptStep::Answer(const std::string& line)> responder) {
    ScriptStep step{ScriptStep::Kind::Serve, {}};
    step.responder = std::move(responder);
    return step;
}
ScriptStep startTls() { return {ScriptStep::Kind::StartTls, {}}; }
ScriptStep closeMidRecord(std::string bytes) { return {ScriptStep::Kind::CloseMidRecord, std::move(bytes)}; }
}  // namespace script

ScriptedServer::ScriptedServer(Script steps, int readTimeoutMs)
    : ScriptedServer(std::move(steps), ScriptedServerOptions{readTimeoutMs}) {}

ScriptedServer::ScriptedServer(Script steps, ScriptedServerOptions options)
    : steps_(std::move(steps)), readTimeoutMs_(options.readTimeoutMs), capabilities_(options.capabilities),
      socketBufferBytes_(options.socketBufferBytes), tlsCertificatePem_(std::move(options.tlsCertificatePem)),
      tlsKeyPem_(std::move(options.tlsKeyPem)), implicitTls_(options.implicitTls) {
    listener_ = loopback::listen(port_);
    // Accepted connections take the listener's buffer sizes.
    if (listener_ != platform::InvalidSocket && socketBufferBytes_ > 0)
        loopback::setBufferSizes(listener_, socketBufferBytes_);
    // No thread starts without a listener, so finished_ is set here for waitFinished to return at
    // once.
    if (listener_ == platform::InvalidSocket) {
        fail("cannot listen on the loopback interface");
        finished_ = true;
        return;
    }
    thread_ = std::thread([this] { run(); });
}

// Setting stopRequested_ first makes every sliced wait on the thread return within about SliceMs,
// so join does not sit out the script; the sockets are closed only after the thread has ended.
ScriptedServer::~ScriptedServer() {
    stopRequested_ = true;
    if (thread_.joinable()) thread_.join();
    closeClient();
    if (listener_ != platform::InvalidSocket) platform::closeSocket(listener_);
}

bool ScriptedServer::waitFinished(int timeoutMs) {
    for (int waited = 0; !finished_ && waited < timeoutMs; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return finished_;
}

std::vector<std::string> ScriptedServer::received() const {
    std::lock_guard<std::mutex> hold(recordMutex_);
    return received_;
}

std::vector<std::string> ScriptedServer::failures() const {
    std::lock_guard<std::mutex> hold(recordMutex_);
    return failures_;
}

void ScriptedServer::fail(std::string text) {
    std::lock_guard<std::mutex> hold(recordMutex_);
    failures_.push_back(std::move(text));
}

void ScriptedServer::run() {
    if (acceptClient()) {
        std::size_t stepNumber = 0;
        // A step that returns false stops the script there; stepsPlayed_ counts only steps that
        // returned true.
        while (stepNumber < steps_.size() && playStep(steps_[stepNumber])) {
            ++stepNumber;
            ++stepsPlayed_;
        }
        // After the script, whatever the client still says (QUIT and the like) is recorded.
        if (stepNumber == steps_.size() && client_ != platform::InvalidSocket) {
            std::string line;
            while (readClientLine(line, true)) {
            }
        }
    }
    closeClient();
    finished_ = true;
}

bool ScriptedServer::playStep(const ScriptStep& step) {
    using Kind = ScriptStep::Kind;
    // Every step but NextConnection needs an open connection, so a script that goes on after a
    // Close fails here.
    if (step.kind != Kind::NextConnection && client_ == platform::InvalidSocket) {
        fail("script goes on after the connection was closed");
        return false;
    }
    std::string line;
    switch (step.kind) {
        case Kind::Send:
            return sendBytes(step.text);
        case Kind::SendInSegments: {
            // A count of 0 or less sends everything as one segment; 10 bytes with count 4 go out
            // as 4, 4 and 2 bytes, with a pause before the second and third.
            const std::size_t segmentBytes = step.count > 0 ? static_cast<std::size_t>(step.count) : step.text.size();
            for (std::size_t offset = 0; offset < step.text.size(); offset += segmentBytes) {
                if (offset > 0 && !sleepUnlessStopped(step.milliseconds)) return false;
                if (!sendBytes(std::string_view(step.text).substr(offset, segmentBytes))) return false;
            }
            return true;
        }
        case Kind::Expect:
        case Kind::ExpectPrefix:
            if (!readClientLine(line, false)) return false;
            // rfind at position 0 matches only a line that starts with text. readClientLine has
            // already recorded the line, so a mismatched line still appears in received().
            if (step.kind == Kind::Expect ? line != step.text : line.rfind(step.text, 0) != 0) {
                fail("expected " + quoted(step.text) + (step.kind == Kind::Expect ? "" : "...") + ", client sent " +
                     quoted(line));
                return false;
            }
            return true;
        case Kind::ReceiveLine:
            return readClientLine(line, false);
        case Kind::Stall:
            return sleepUnlessStopped(step.milliseconds);
        case Kind::Close:
            if (!step.text.empty() && !sendBytes(step.text)) return false;
            closeClient();
            return true;
        case Kind::NextConnection:
            closeClient();
            return acceptClient();
        case Kind::StartTls:
            return startTls();
        case Kind::CloseMidRecord:
            if (!tls_) {
                fail("a record cut off needs TLS");
                return false;
            }
            tls_->cutNextRecord();
            sendBytes(step.text);
            closeClient();
            return true;
        case Kind::Serve:
            // Each pass reads one line and sends its whole answer before reading again. Close ends
            // the connection and the step, End ends only the step so the script goes on over the
            // same connection, and a failed read fails the step.
            for (;;) {
                if (!readClientLine(line, false)) return false;
                ScriptStep::Answer answer = step.responder(line);
                if (!answer.bytes.empty() && !sendBytes(answer.bytes)) return false;
                if (answer.then == ScriptStep::Answer::Then::Close) {
                    closeClient();
                    return true;
                }
                if (answer.then == ScriptStep::Answer::Then::End) return true;
            }
    }
    return false;
}

bool ScriptedServer::acceptClient() {
    // Tries accept in slices of SliceMs, about readTimeoutMs_ / SliceMs tries (100 for 5000 ms).
    // pending_ is cleared so bytes left by the previous connection cannot become the new one's
    // first line.
    for (int waited = 0; waited < readTimeoutMs_ && !stopRequested_; waited += SliceMs) {
        platform::SocketHandle accepted = loopback::accept(listener_, SliceMs);
        if (accepted != platform::InvalidSocket) {
            client_ = accepted;
            pending_.clear();
            ++connectionsAccepted_;
            return !implicitTls_ || startTls();
        }
    }
    if (!stopRequested_) fail("no client connected");
    return false;
}

bool ScriptedServer::startTls() {
    // The handshake is handed only the socket, so bytes already held in pending_ would never reach
    // it.
    if (!pending_.empty()) {
        fail("the client sent bytes ahead of the TLS handshake");
        return false;
    }
    auto side = std::make_unique<TlsServerSide>();
    if (!side->handshake(client_, tlsCertificatePem_, tlsKeyPem_, readTimeoutMs_)) {
        fail(side->error());
        return false;
    }
    tls_ = std::move(side);
    return true;
}

void ScriptedServer::closeClient() {
    tls_.reset();
    // The TLS layer goes before the socket it runs on. exchange takes the handle and leaves
    // InvalidSocket in one step, so the calls from run() and the destructor close the socket once.
    platform::SocketHandle client = client_.exchange(platform::InvalidSocket);
    if (client != platform::InvalidSocket) platform::closeSocket(client);
}

bool ScriptedServer::sleepUnlessStopped(int milliseconds) {
    for (int slept = 0; slept < milliseconds; slept += SliceMs) {
        if (stopRequested_) return false;
        // The last slice is shortened: 120 ms sleeps 50, 50 and 20. A stop request returns false,
        // which ends the script.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(SliceMs, milliseconds - slept)));
    }
    return !stopRequested_;
}

bool ScriptedServer::sendBytes(std::string_view bytes) {
    if (tls_) {
        if (tls_->send(bytes)) return true;
        fail("cannot send to the client over TLS");
        return false;
    }
    while (!bytes.empty()) {
        platform::SocketWait wait = platform::SocketWait::TimedOut;
        // Over TLS one call sends everything. In the clear, each round waits up to readTimeoutMs_
        // for room, sends what fits and drops that prefix, so a small socketBufferBytes with a
        // client that does not read takes many rounds.
        for (int waited = 0; wait == platform::SocketWait::TimedOut && waited < readTimeoutMs_; waited += SliceMs) {
            if (stopRequested_) return false;
            wait = platform::waitWritable(client_, SliceMs);
        }
        // Any wait result but Ready, or a send of 0 or fewer bytes, fails with the count of bytes
        // still unsent.
        long sent = wait == platform::SocketWait::Ready ? platform::sendSome(client_, bytes.data(), bytes.size()) : -1;
        if (sent <= 0) {
            fail("sending failed with " + std::to_string(bytes.size()) + " bytes left");
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

bool ScriptedServer::answerCapabilities(const std::string& line) {
    if (capabilities_ == Capabilities::Scripted || line != "CAPA") return false;
    ++capabilityRequests_;
    return true;
}

// NNTP clients that may use TLS ask for the list right after the greeting; the answer offers no
// STARTTLS, so the dialogue goes on in the clear as scripted.
bool ScriptedServer::answerNewsCapabilities(const std::string& line) {
    return capabilities_ != Capabilities::Scripted && line == "CAPABILITIES";
}

bool ScriptedServer::readClientLine(std::string& line, bool quietAtEnd) {
    std::size_t searchedBytes = 0;  // a long line arrives in many blocks: look at each byte once
    for (;;) {
        // Searches only bytes appended since the last search: after a 4096-byte block with no line
        // feed, the next search starts at 4096.
        std::size_t lineFeed = pending_.find('\n', searchedBytes);
        searchedBytes = pending_.size();
        if (lineFeed != std::string::npos) {
            line = pending_.substr(0, lineFeed);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            pending_.erase(0, lineFeed + 1);
            searchedBytes = 0;
            // Line feeds still in pending_ are lines the client sent before this one was answered;
            // the largest count becomes mostLinesWaiting().
            int waiting = static_cast<int>(std::count(pending_.begin(), pending_.end(), '\n'));
            if (waiting > mostLinesWaiting_) mostLinesWaiting_ = waiting;
            // Capability queries are answered here and the loop takes the next line, so neither
            // the script nor received() ever sees them.
            if (answerNewsCapabilities(line)) {
                if (!sendBytes(capabilities_ == Capabilities::Refused ? "500 What?\r\n"
                                                                       : "101 Capability list:\r\nVERSION 2\r\nREADER\r\n.\r\n"))
                    return false;
                continue;
            }
            if (answerCapabilities(line)) {
                if (!sendBytes(capabilities_ == Capabilities::Refused ? "-ERR\r\n"
                               : capabilities_ == Capabilities::WithPipelining
                                   ? "+OK\r\nTOP\r\nUSER\r\nPIPELINING\r\nUIDL\r\n.\r\n"
                                   : "+OK\r\nTOP\r\nUSER\r\nUIDL\r\n.\r\n"))
                    return false;
                continue;
            }
            std::lock_guard<std::mutex> hold(recordMutex_);
            received_.push_back(line);
            return true;
        }
        char block[4096];
        long count = receiveBlock(block, sizeof block);
        // 0 means the client closed, -1 a failure or a stop, -2 a time-out.
        if (count <= 0) {
            if (!quietAtEnd) {
                fail(count == -2 ? "timed out waiting for a client line" : "client closed before sending a line");
            }
            // Bytes without a closing line feed, such as a partial line before a close, are still
            // recorded as a last line.
            if (!pending_.empty()) {
                std::lock_guard<std::mutex> hold(recordMutex_);
                received_.push_back(pending_);
                pending_.clear();
            }
            return false;
        }
        pending_.append(block, static_cast<std::size_t>(count));
    }
}

long ScriptedServer::receiveBlock(char* block, std::size_t size) {
    // When the TLS side reports pending bytes, the socket wait is skipped and those bytes are
    // taken at once.
    if (!tls_ || !tls_->hasPendingBytes()) {
        platform::SocketWait wait = platform::SocketWait::TimedOut;
        for (int waited = 0; wait == platform::SocketWait::TimedOut && waited < readTimeoutMs_; waited += SliceMs) {
            if (stopRequested_) return -1;
            wait = platform::waitReadable(client_, SliceMs);
        }
        if (wait == platform::SocketWait::TimedOut) return -2;
        if (wait != platform::SocketWait::Ready) return -1;
    }
    long count = tls_ ? tls_->receive(block, size) : platform::receiveSome(client_, block, size);
    return count < 0 ? -1 : count;
}
