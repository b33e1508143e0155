// The server's half of TLS for the scripted test server: a handshake with a given certificate,
// then records in and out over the accepted socket. A record can be cut off part-way, as a
// connection that breaks in the middle of one.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Platform.h"

class TlsServerSide {
public:
    TlsServerSide();
    ~TlsServerSide();
    TlsServerSide(const TlsServerSide&) = delete;
    TlsServerSide& operator=(const TlsServerSide&) = delete;

    // certificatePem may hold the chain after the server's own certificate. False: error() says why.
    bool handshake(platform::SocketHandle socket, const std::string& certificatePem, const std::string& keyPem,
                   int timeoutMs);
    bool send(std::string_view bytes);
    // Received bytes, 0 at the end of the stream, -1 on a failure or time-out.
    long receive(char* buffer, std::size_t size);
    bool hasPendingBytes() const;
    // The next record goes out only half: the bytes of its first half, then nothing more.
    void cutNextRecord() { cutNextRecord_ = true; }
    const std::string& error() const { return error_; }

private:
    struct Context;
    static int sendCallback(void* self, const unsigned char* data, std::size_t size);
    static int receiveCallback(void* self, unsigned char* buffer, std::size_t size);

    std::unique_ptr<Context> context_;
    platform::SocketHandle socket_ = platform::InvalidSocket;
    int timeoutMs_ = 5000;
    bool cutNextRecord_ = false;
    std::string error_;
};
