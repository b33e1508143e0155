// The line-oriented TCP connection of the protocol clients. One connection belongs to one worker
// thread for one server dialogue; there is no locking inside. Every operation reports failure by
// its result and lastError() and never stops the program.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/TlsSession.h"
#include "platform/Platform.h"

struct AgentState;

constexpr int ConnectionErrorTimedOut = 24;
constexpr int ConnectionErrorSocket = 57;
constexpr int ConnectionErrorInProgress = 70;  // only a Winsock 1.1 stack ever reported it
constexpr int ConnectionErrorNotOpen = 52;
constexpr int ConnectionErrorNotTcp = 54;

// A line longer than this comes back in pieces of this size.
constexpr std::size_t LinePieceBytes = 65536;

class LineConnection {
public:
    explicit LineConnection(AgentState& agent);
    ~LineConnection();  // closes
    LineConnection(const LineConnection&) = delete;
    LineConnection& operator=(const LineConnection&) = delete;

    // Resolves host (a name, dotted IPv4 or IPv6) and connects; timeoutMs bounds every later wait for
    // sending and reading (0 or less: 60 seconds). Returns 1, or 0 with the connection closed and
    // the error set.
    int open(const std::string& host, int port, int timeoutMs);
    // From here on the connection speaks TLS: the handshake, with the server's certificate checked
    // as settings say (TlsSession::handshake) and against serverName. Returns 1, or 0 with
    // tlsProblem() and tlsProblemText() set; the caller then closes. Bytes that arrived before the
    // handshake make it fail: they came in the clear and would pass for protected ones.
    int startTls(const std::string& serverName, const TlsSettings& settings);
    bool secure() const { return tls_ != nullptr; }
    TlsProblem tlsProblem() const { return tlsProblem_; }
    const std::string& tlsProblemText() const { return tlsProblemText_; }
    // "TLSv1.3, TLS1-3-..." while secure; empty otherwise.
    std::string tlsDescription() const { return tls_ ? tls_->description() : std::string(); }
    // Sends every byte of text as it is (the caller adds CR LF). Returns 1 or 0.
    int send(std::string_view text);
    // The next line without its LF and without any CR byte. Empty text with lastError() set on a
    // time-out with nothing read, a socket failure or a kill; on end of stream (or a time-out
    // part-way through a line) the bytes collected so far, with endOfStream() set.
    std::string readLine();
    // The same into a text the caller keeps, so that a loop over many lines reuses its memory.
    void readLine(std::string& line);
    // Harmless on a connection that is not open.
    void close();

    // The local address in text form (dotted IPv4, or IPv6 as "fd00::2"); the configured fixed
    // address when there is one, "0.0.0.1" when it cannot be obtained.
    std::string localAddress() const;
    bool endOfStream() const { return endOfStream_; }
    // Whether the last readLine ended at an LF. False when it returned a piece of LinePieceBytes
    // with more of the line to come, or stopped at the end of the stream, a time-out or a failure:
    // a reader that joins pieces goes by this, never by their size, since a line can be exactly
    // a multiple of LinePieceBytes long.
    bool lastLineComplete() const { return lastLineComplete_; }
    int lastError() const { return lastError_; }
    // For the worker's status block, so that the console can kill the connection.
    platform::SocketHandle socket() const { return socket_; }
    bool isOpen() const { return socket_ != platform::InvalidSocket; }
    // Whether received bytes wait in the buffer: the next readLine may not have to wait.
    bool hasBufferedBytes() const { return bufferStart_ < bufferEnd_ || (tls_ && tls_->hasPendingBytes()); }
    // Whether the console killed this connection (and the owner has not closed it yet).
    bool killed() const { return platform::socketShutDown(socket_); }

private:
    // Waits for and receives the next block into the empty buffer. Returns the number of bytes
    // received, 0 at the end of the stream, -1 on a time-out or failure (error set).
    long receiveBlock();
    // Waits at most the time-out for the socket; sets the error unless it became ready.
    bool waitUntilReady(bool forWriting);
    // The common case in one step: a whole line already in the buffer, ending in LF or CR LF,
    // without any other CR. Returns false (and takes nothing) otherwise.
    bool takeWholeLine(std::string_view& line);

    AgentState& agent_;
    platform::SocketHandle socket_ = platform::InvalidSocket;
    int timeoutMs_ = 0;
    std::vector<char> buffer_;
    std::size_t bufferStart_ = 0;  // first unread byte
    std::size_t bufferEnd_ = 0;    // one past the last received byte
    bool endOfStream_ = false;
    bool lastLineComplete_ = false;
    int lastError_ = 0;
    std::unique_ptr<TlsSession> tls_;
    TlsProblem tlsProblem_ = TlsProblem::None;
    std::string tlsProblemText_;
};

// Whether a worker may open another connection: the open connections of the agent must leave a
// free connection number below 1000.
bool connectionHandlesAvailable(const AgentState& agent);

// The console's kill keys: makes the owning worker's pending send or readLine on this socket
// return promptly with error 57 (and every later one that needs the socket; lines already in the
// buffer are still delivered). Safe from any thread; the owner still closes the connection.
void killConnection(AgentState& agent, platform::SocketHandle socket);
