#include "net/TlsRecords.h"

#include <mbedtls/error.h>
#include <mbedtls/ssl.h>
#include <psa/crypto.h>

namespace tls_records {

bool cryptoStarted() {
    // A function-local static starts it once even when several workers begin their handshakes at once.
    static const bool started = psa_crypto_init() == PSA_SUCCESS;
    return started;
}

int handshake(mbedtls_ssl_context& ssl) {
    int result;
    do {
        result = mbedtls_ssl_handshake(&ssl);
    } while (result == MBEDTLS_ERR_SSL_WANT_READ || result == MBEDTLS_ERR_SSL_WANT_WRITE);
    return result;
}

bool writeAll(mbedtls_ssl_context& ssl, std::string_view bytes) {
    while (!bytes.empty()) {
        int written = mbedtls_ssl_write(&ssl, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        if (written == MBEDTLS_ERR_SSL_WANT_READ || written == MBEDTLS_ERR_SSL_WANT_WRITE) continue;
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

long read(mbedtls_ssl_context& ssl, char* buffer, std::size_t size) {
    for (;;) {
        int received = mbedtls_ssl_read(&ssl, reinterpret_cast<unsigned char*>(buffer), size);
        if (received > 0) return received;
        // A TLS 1.3 server may send session tickets at any time; they are of no use to this client.
        if (received == MBEDTLS_ERR_SSL_WANT_READ || received == MBEDTLS_ERR_SSL_WANT_WRITE
            || received == MBEDTLS_ERR_SSL_RECEIVED_NEW_SESSION_TICKET)
            continue;
        if (received == 0 || received == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY || received == MBEDTLS_ERR_SSL_CONN_EOF)
            return 0;
        return -1;
    }
}

std::string errorText(int code) {
    char text[160] = {};
    mbedtls_strerror(code, text, sizeof text);
    return text;
}

}  // namespace tls_records
