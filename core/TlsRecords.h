// Application bytes through an established TLS session, the same for the client and for the test
// server's side: every byte out, and what one record brings in.
#pragma once

#include <cstddef>
#include <string_view>

struct mbedtls_ssl_context;

namespace tls_records {

// Sends every byte. False on a failure.
bool writeAll(mbedtls_ssl_context& ssl, std::string_view bytes);
// Received bytes (> 0); 0 when the peer ended the stream, with or without its goodbye record, even
// in the middle of a record (a reader then holds no complete line or message); -1 on a failure.
long read(mbedtls_ssl_context& ssl, char* buffer, std::size_t size);

}  // namespace tls_records
