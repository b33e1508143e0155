// TLS over a connected socket of the line connection: the handshake with the server's certificate
// checked, then records in and out. Every wait is bounded by the connection's time-out and ends
// promptly on a kill from the console, as on a connection in the clear.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/TlsSettings.h"
#include "platform/Platform.h"

// Why a handshake did not end in a connection that may be used.
enum class TlsProblem {
    None,
    UnknownAuthority,   // not signed by an authority the system or TlsCaFile= trusts
    NameMismatch,       // made out for another name or address than the configured server
    Expired,
    NotYetValid,
    BadCertificate,     // any other fault of the certificate
    CaFileUnreadable,   // TlsCaFile= names a file that cannot be read or holds no certificate
    FingerprintMismatch,  // TlsFingerprint= names certificates, and the server's is none of them
    VersionRefused,     // the server wants a TLS version this program does not speak, or refuses ours
    HandshakeFailed,    // the server broke off, timed out, or speaks no TLS we know
};

class TlsSession {
public:
    TlsSession();
    ~TlsSession();
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    // Runs the handshake on a connected socket and checks the certificate: against the pinned
    // fingerprints of settings when it has any, else against the system's authorities plus its
    // caFile (a host path; may be empty) and against serverName (a DNS name or an IP literal).
    // False: problem() and problemText() say why.
    bool handshake(platform::SocketHandle socket, const std::string& serverName, const TlsSettings& settings,
                   int timeoutMs);
    // Sends every byte. False on a failure or time-out.
    bool send(std::string_view bytes);
    // Received bytes (> 0), 0 when the server ended the stream, -1 on a failure or time-out.
    long receive(char* buffer, std::size_t size);
    // Whether decrypted bytes wait in the session: the next receive need not wait for the socket.
    bool hasPendingBytes() const;
    // Tells the server that the session ends (best effort, never waits long).
    void closeNotify();

    bool timedOut() const { return timedOut_; }
    TlsProblem problem() const { return problem_; }
    // One line for the log: what failed and what the user can do.
    const std::string& problemText() const { return problemText_; }
    // The protocol version and cipher suite, as "TLSv1.3, TLS1-3-AES-256-GCM-SHA384".
    std::string description() const;

private:
    struct Context;
    bool fail(TlsProblem problem, std::string text);
    // What the library calls to move record bytes: one bounded wait, then what the socket gives
    // or takes.
    static int sendCallback(void* session, const unsigned char* data, std::size_t size);
    static int receiveCallback(void* session, unsigned char* buffer, std::size_t size);
    // The problem of a handshake the certificate check ended.
    bool certificateRefused(std::uint32_t flags, const std::string& serverName);
    // The problem of a handshake that ended otherwise, with the library's code.
    bool handshakeFailed(int result, const std::string& serverName);

    std::unique_ptr<Context> context_;
    platform::SocketHandle socket_ = platform::InvalidSocket;
    int timeoutMs_ = 0;
    bool timedOut_ = false;
    TlsProblem problem_ = TlsProblem::None;
    std::string problemText_;
};

// The short text the status screen shows for a problem ("TLS: unknown authority", ...).
const char* tlsProblemStatus(TlsProblem problem);
