/*
 * Runs the server end of a TLS session with mbed TLS over a socket that is already accepted.
 * handshake must be called first: it seeds the random generator, parses the PEM certificate and
 * key, builds a server configuration and session, and routes the library's I/O through
 * sendCallback and receiveCallback, with this object as their context. send, receive and
 * hasPendingBytes then work on that session. Both callbacks wait up to timeoutMs on the socket
 * before each transfer. sendCallback can also drop the second half of one outgoing write while
 * telling the library that all of it went out.
 */
#include "tests/support/TlsServerSide.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/pk.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

#include "net/TlsRecords.h"

// Owns the mbed TLS objects of one session and is defined only here, so the header needs no mbed
// TLS include. ssl points into config, and config points to random, certificate and key, so the
// destructor frees them in the reverse order of that dependency.
struct TlsServerSide::Context {
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context random;
    mbedtls_x509_crt certificate;
    mbedtls_pk_context key;
    mbedtls_ssl_config config;
    mbedtls_ssl_context ssl;

    Context() {
        mbedtls_entropy_init(&entropy);
        mbedtls_ctr_drbg_init(&random);
        mbedtls_x509_crt_init(&certificate);
        mbedtls_pk_init(&key);
        mbedtls_ssl_config_init(&config);
        mbedtls_ssl_init(&ssl);
    }
    ~Context() {
        mbedtls_ssl_free(&ssl);
        mbedtls_ssl_config_free(&config);
        mbedtls_pk_free(&key);
        mbedtls_x509_crt_free(&certificate);
        mbedtls_ctr_drbg_free(&random);
        mbedtls_entropy_free(&entropy);
    }
};

namespace {

// PEM parsing in mbed TLS needs the terminating NUL that c_str supplies, which is why the callers
// pass size() + 1 as the length.
const unsigned char* pemBytes(const std::string& pem) { return reinterpret_cast<const unsigned char*>(pem.c_str()); }

}  // namespace

TlsServerSide::TlsServerSide() : context_(std::make_unique<Context>()) {}

TlsServerSide::~TlsServerSide() = default;

// Loops until every byte accepted is written, because sendSome may take only part of the buffer.
int TlsServerSide::sendCallback(void* self, const unsigned char* data, std::size_t size) {
    auto& side = *static_cast<TlsServerSide*>(self);
    std::size_t wanted = size;
    // With a cut pending, only the first half goes out: a write of 37 bytes sends 18 but still
    // reports 37.
    if (side.cutNextRecord_) size = size / 2;
    std::size_t sent = 0;
    while (sent < size) {
        // On a time-out or a socket error, the library gets a send failure, and the current
        // handshake or write fails with it.
        if (platform::waitWritable(side.socket_, side.timeoutMs_) != platform::SocketWait::Ready)
            return MBEDTLS_ERR_NET_SEND_FAILED;
        long count = platform::sendSome(side.socket_, reinterpret_cast<const char*>(data) + sent, size - sent);
        if (count < 0) return MBEDTLS_ERR_NET_SEND_FAILED;
        sent += static_cast<std::size_t>(count);
    }
    if (side.cutNextRecord_) {
        // The flag is cleared here, so only one write is ever cut per call to cutNextRecord.
        side.cutNextRecord_ = false;
        // The library must believe the record went out whole.
        return static_cast<int>(wanted);
    }
    return static_cast<int>(sent);
}

// Makes one read per call. A count of 0 (end of stream) reaches the library as a closed peer, and
// a time-out or error is reported as a receive failure.
int TlsServerSide::receiveCallback(void* self, unsigned char* buffer, std::size_t size) {
    auto& side = *static_cast<TlsServerSide*>(self);
    if (platform::waitReadable(side.socket_, side.timeoutMs_) != platform::SocketWait::Ready)
        return MBEDTLS_ERR_NET_RECV_FAILED;
    long count = platform::receiveSome(side.socket_, reinterpret_cast<char*>(buffer), size);
    return count < 0 ? MBEDTLS_ERR_NET_RECV_FAILED : static_cast<int>(count);
}

// Each set-up step runs only while result is still 0, so the error text names the first call that
// failed.
bool TlsServerSide::handshake(platform::SocketHandle socket, const std::string& certificatePem,
                              const std::string& keyPem, int timeoutMs) {
    socket_ = socket;
    timeoutMs_ = timeoutMs;
    Context& c = *context_;
    if (!tls_records::cryptoStarted()) {
        error_ = "TLS set-up: the crypto library does not start";
        return false;
    }
    // The trailing NUL is left out of the personalisation by the - 1.
    static const char personalisation[] = "scripted server";
    int result = mbedtls_ctr_drbg_seed(&c.random, mbedtls_entropy_func, &c.entropy,
                                       reinterpret_cast<const unsigned char*>(personalisation), sizeof personalisation - 1);
    // Parses every certificate in the PEM text, so a chain after the server's own certificate is
    // loaded too.
    if (result == 0) result = mbedtls_x509_crt_parse(&c.certificate, pemBytes(certificatePem), certificatePem.size() + 1);
    // The key is read without a password, and it uses the random generator seeded above.
    if (result == 0) result = mbedtls_pk_parse_key(&c.key, pemBytes(keyPem), keyPem.size() + 1, nullptr, 0,
                                                  mbedtls_ctr_drbg_random, &c.random);
    if (result == 0)
        result = mbedtls_ssl_config_defaults(&c.config, MBEDTLS_SSL_IS_SERVER, MBEDTLS_SSL_TRANSPORT_STREAM,
                                             MBEDTLS_SSL_PRESET_DEFAULT);
    if (result == 0) {
        // The generator must be set on the configuration before mbedtls_ssl_setup copies the
        // configuration into the session.
        mbedtls_ssl_conf_rng(&c.config, mbedtls_ctr_drbg_random, &c.random);
        result = mbedtls_ssl_conf_own_cert(&c.config, &c.certificate, &c.key);
    }
    if (result == 0) result = mbedtls_ssl_setup(&c.ssl, &c.config);
    if (result != 0) {
        error_ = "TLS set-up: " + tls_records::errorText(result);
        return false;
    }
    // No receive-with-timeout callback is given; time-outs come only from the waits inside the two
    // callbacks.
    mbedtls_ssl_set_bio(&c.ssl, this, sendCallback, receiveCallback, nullptr);
    result = tls_records::handshake(c.ssl);
    if (result != 0) {
        error_ = "TLS handshake: " + tls_records::errorText(result);
        return false;
    }
    return true;
}

bool TlsServerSide::send(std::string_view bytes) { return tls_records::writeAll(context_->ssl, bytes); }

long TlsServerSide::receive(char* buffer, std::size_t size) { return tls_records::read(context_->ssl, buffer, size); }

// Counts decrypted bytes already buffered inside the library, which a wait on the socket cannot
// see.
bool TlsServerSide::hasPendingBytes() const { return mbedtls_ssl_get_bytes_avail(&context_->ssl) > 0; }
