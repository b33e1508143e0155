/*
 * Reads text lines from a TCP socket, optionally through a TlsSession, and sends text, reporting
 * failure through lastError_ instead of stopping. Received bytes land in one buffer of
 * LinePieceBytes, whose unread window runs from bufferStart_ to bufferEnd_. readLine first tries
 * takeWholeLine for a line already complete in that window; otherwise it assembles the line across
 * receiveBlock calls. The agent's openConnections count rises in open and falls in close, each
 * only for a real socket. The expected order is open, optionally startTls, any mix of send and
 * readLine, then close.
 */
#include "net/LineConnection.h"

#include <algorithm>
#include <cstring>

#include "core/AgentState.h"

namespace {

// A configured time-out of 0 seconds would fail every read that has to wait at all; such a
// connection waits this long instead, so that no wait is ever without bound.
constexpr int DefaultTimeoutMs = 60000;

// The open count must stay below this so that a connection number no higher than 999 stays free.
constexpr int MaxOpenConnections = 999;

// Copies the runs between CR bytes and drops the CRs themselves; "a\rb\r" appends "ab".
void appendWithoutCarriageReturns(std::string& line, const char* bytes, std::size_t count) {
    const char* end = bytes + count;
    while (bytes < end) {
        const char* carriageReturn = static_cast<const char*>(std::memchr(bytes, '\r', end - bytes));
        if (carriageReturn == nullptr) {
            line.append(bytes, end);
            return;
        }
        line.append(bytes, carriageReturn);
        bytes = carriageReturn + 1;
    }
}

}  // namespace

// The buffer is sized once; each receive fills at most its whole length.
LineConnection::LineConnection(AgentState& agent) : agent_(agent), buffer_(LinePieceBytes) {}

LineConnection::~LineConnection() { close(); }

int LineConnection::open(const std::string& host, int port, int timeoutMs) {
    // Closing first lets an object be reopened without leaking its old socket or miscounting open
    // connections.
    close();
    endOfStream_ = false;
    lastError_ = 0;
    timeoutMs_ = timeoutMs > 0 ? timeoutMs : DefaultTimeoutMs;
    platform::SocketHandle connected = platform::connectTcp(host, port);
    if (connected == platform::InvalidSocket) {
        lastError_ = ConnectionErrorSocket;
        return 0;
    }
    socket_ = connected;
    // Counted only on success, which matches the single decrement in close.
    agent_.openConnections.fetch_add(1);
    return 1;
}

int LineConnection::startTls(const std::string& serverName, const TlsSettings& settings) {
    lastError_ = 0;
    tlsProblem_ = TlsProblem::None;
    tlsProblemText_.clear();
    if (!isOpen()) {
        lastError_ = ConnectionErrorNotOpen;
        return 0;
    }
    if (hasBufferedBytes()) {
        tlsProblem_ = TlsProblem::HandshakeFailed;
        tlsProblemText_ = "TLS: " + serverName + " sent data ahead of the handshake; not used";
        lastError_ = ConnectionErrorSocket;
        return 0;
    }
    auto session = std::make_unique<TlsSession>();
    if (!session->handshake(socket_, serverName, settings, timeoutMs_)) {
        tlsProblem_ = session->problem();
        tlsProblemText_ = session->problemText();
        lastError_ = session->timedOut() ? ConnectionErrorTimedOut : ConnectionErrorSocket;
        return 0;
    }
    // The session is kept only after a successful handshake, so after a failure secure() stays
    // false.
    tls_ = std::move(session);
    return 1;
}

int LineConnection::send(std::string_view text) {
    lastError_ = 0;
    if (!isOpen()) {
        lastError_ = ConnectionErrorNotOpen;
        return 0;
    }
    if (tls_) {
        if (tls_->send(text)) return 1;
        lastError_ = tls_->timedOut() ? ConnectionErrorTimedOut : ConnectionErrorSocket;
        return 0;
    }
    // The plain path loops because sendSome may take only part of the text; empty text returns 1
    // without any wait.
    std::size_t sent = 0;
    while (sent < text.size()) {
        if (!waitUntilReady(true)) return 0;
        long count = platform::sendSome(socket_, text.data() + sent, text.size() - sent);
        if (count < 0) {
            lastError_ = ConnectionErrorSocket;
            return 0;
        }
        sent += static_cast<std::size_t>(count);
    }
    return 1;
}

// The platform ends a pending wait promptly when the socket is killed, so one wait covers the
// whole time-out.
bool LineConnection::waitUntilReady(bool forWriting) {
    platform::SocketWait wait =
        forWriting ? platform::waitWritable(socket_, timeoutMs_) : platform::waitReadable(socket_, timeoutMs_);
    if (wait == platform::SocketWait::Ready) return true;
    lastError_ = wait == platform::SocketWait::TimedOut ? ConnectionErrorTimedOut : ConnectionErrorSocket;
    return false;
}

long LineConnection::receiveBlock() {
    // Emptying the window first means a failed or ended receive leaves no stale bytes to be read
    // again.
    bufferStart_ = bufferEnd_ = 0;
    long count;
    if (tls_) {
        // The session waits for the socket itself, within the same time-out.
        count = tls_->receive(buffer_.data(), buffer_.size());
        if (count < 0) {
            lastError_ = tls_->timedOut() ? ConnectionErrorTimedOut : ConnectionErrorSocket;
            return -1;
        }
    } else {
        if (!waitUntilReady(false)) return -1;
        count = platform::receiveSome(socket_, buffer_.data(), buffer_.size());
        if (count < 0) {
            lastError_ = ConnectionErrorSocket;
            return -1;
        }
    }
    // At end of stream count is 0, so the window stays empty.
    bufferEnd_ = static_cast<std::size_t>(count);
    return count;
}

bool LineConnection::takeWholeLine(std::string_view& line) {
    if (bufferStart_ == bufferEnd_ || !isOpen()) return false;
    const char* unread = buffer_.data() + bufferStart_;
    std::size_t scanned = std::min(bufferEnd_ - bufferStart_, LinePieceBytes);
    const char* lineFeed = static_cast<const char*>(std::memchr(unread, '\n', scanned));
    if (lineFeed == nullptr) return false;
    std::size_t length = static_cast<std::size_t>(lineFeed - unread);
    // One CR directly before the LF is dropped: "OK\r\n" yields "OK" and moves bufferStart_ by 4.
    std::size_t kept = length > 0 && unread[length - 1] == '\r' ? length - 1 : length;
    // Any other CR sends the line to the slow path, which strips every CR.
    if (std::memchr(unread, '\r', kept) != nullptr) return false;
    bufferStart_ += length + 1;
    lastError_ = 0;
    lastLineComplete_ = true;
    // The view points into buffer_ and is only valid until the next receive refills it.
    line = std::string_view(unread, kept);
    return true;
}

std::string LineConnection::readLine() {
    std::string_view whole;
    // The fast path copies straight from the buffer without building an intermediate text.
    if (takeWholeLine(whole)) return std::string(whole);
    std::string line;
    readLine(line);
    return line;
}

void LineConnection::readLine(std::string& line) {
    std::string_view whole;
    if (takeWholeLine(whole)) {
        line.assign(whole);
        return;
    }
    line.clear();
    lastError_ = 0;
    lastLineComplete_ = false;
    if (!isOpen()) {
        lastError_ = ConnectionErrorNotOpen;
        return;
    }

    for (;;) {
        // Unread bytes are used first; only an empty window leads to the receive below.
        if (bufferStart_ < bufferEnd_) {
            const char* unread = buffer_.data() + bufferStart_;
            std::size_t available = bufferEnd_ - bufferStart_;
            if (line.size() == LinePieceBytes) {
                // A full piece: when the line ends right here its terminator belongs to this
                // piece, otherwise the next read would return a phantom empty line.
                std::size_t skipped = 0;
                while (skipped < available && unread[skipped] == '\r') ++skipped;
                // Only CRs were left after a full piece: they are dropped and more is read to
                // learn whether an LF follows.
                if (skipped == available) {
                    bufferStart_ = bufferEnd_;
                } else {
                    // Any byte other than CR or LF means the line goes on, so the piece returns
                    // with lastLineComplete_ false.
                    if (unread[skipped] == '\n') {
                        bufferStart_ += skipped + 1;
                        lastLineComplete_ = true;
                    }
                    return;
                }
            } else {
                // The scan stops at the room left in the piece, but CRs among the taken bytes
                // leave the text shorter, so the loop may come round again.
                std::size_t scanned = std::min(available, LinePieceBytes - line.size());
                const char* lineFeed = static_cast<const char*>(std::memchr(unread, '\n', scanned));
                std::size_t taken = lineFeed != nullptr ? static_cast<std::size_t>(lineFeed - unread) : scanned;
                appendWithoutCarriageReturns(line, unread, taken);
                bufferStart_ += taken;
                if (lineFeed != nullptr) {
                    ++bufferStart_;
                    lastLineComplete_ = true;
                    return;
                }
                continue;
            }
        }

        // Once the peer has closed, what was collected is the last of the stream.
        if (endOfStream_) return;
        long received = receiveBlock();
        if (received > 0) continue;
        // A time-out after part of a line counts as the end of the stream, so the collected bytes
        // are returned; with nothing collected it stays an error.
        if (received == 0 || (lastError_ == ConnectionErrorTimedOut && !line.empty())) {
            endOfStream_ = true;
            return;
        }
        // Any other failure discards the partial line, leaving empty text with the error set.
        line.clear();
        return;
    }
}

void LineConnection::close() {
    if (tls_) {
        // The session is told to close before its socket goes away.
        tls_->closeNotify();
        tls_.reset();
    }
    if (socket_ != platform::InvalidSocket) {
        platform::closeSocket(socket_);
        socket_ = platform::InvalidSocket;
        // Only a socket that was open is counted down, so a repeated close keeps the count right.
        agent_.openConnections.fetch_sub(1);
    }
    // endOfStream_ survives a close; open resets it.
    bufferStart_ = bufferEnd_ = 0;
}

std::string LineConnection::localAddress() const {
    if (!agent_.fixedLocalAddress.empty()) return agent_.fixedLocalAddress;
    std::string address = isOpen() ? platform::socketLocalAddress(socket_) : std::string();
    // Without a fixed address or a usable socket address the fallback text is returned.
    return address.empty() ? "0.0.0.1" : address;
}

bool connectionHandlesAvailable(const AgentState& agent) {
    // Connection numbers count up from 1 past the open ones, so with n open the lowest free
    // number is at most n + 1.
    return agent.openConnections.load() < MaxOpenConnections;
}

void killConnection(AgentState& /*agent*/, platform::SocketHandle socket) {
    // Shutting down instead of closing keeps the handle valid for the owner, whose own close
    // releases it and counts it down.
    platform::shutdownSocket(socket);
}
