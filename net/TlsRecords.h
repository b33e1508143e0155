// What the client and the test server's side of TLS do alike: the handshake, every byte out, what
// one record brings in, and the library's words for a failure.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct mbedtls_ssl_context;

namespace tls_records {

// Starts the library's crypto core once for the whole process; every handshake asks for it first.
// False when it cannot start (no source of randomness): no handshake can succeed then.
bool cryptoStarted();

// Runs the handshake to its end over the session's own socket callbacks. 0, or the library's code.
int handshake(mbedtls_ssl_context& ssl);

// Sends every byte. False on a failure.
bool writeAll(mbedtls_ssl_context& ssl, std::string_view bytes);
// Received bytes (> 0); 0 when the peer ended the stream, with or without its goodbye record, even
// in the middle of a record (a reader then holds no complete line or message); -1 on a failure.
long read(mbedtls_ssl_context& ssl, char* buffer, std::size_t size);
// The library's text for one of its error codes.
std::string errorText(int code);

}  // namespace tls_records
