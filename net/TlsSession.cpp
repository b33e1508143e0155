#include "net/TlsSession.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/sha256.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "net/IpAddress.h"
#include "net/TlsRecords.h"
#include "platform/AddressText.h"

namespace {

// A TlsCaFile= larger than this is no list of authorities.
constexpr std::size_t CaFileCap = 4 * 1024 * 1024;
// The goodbye to the server waits no longer than this: the connection is closed anyway.
constexpr int CloseNotifyTimeoutMs = 1000;

// Adds a PEM text of any number of certificates, or one DER certificate. True when the chain took
// at least one (a PEM text's unreadable entries are passed over).
bool addCertificates(mbedtls_x509_crt& chain, const std::string& certificates) {
    if (certificates.find("-----BEGIN CERTIFICATE-----") != std::string::npos) {
        // PEM must reach the parser with its terminating NUL. A count of entries that failed is
        // not negative: the others were taken.
        return mbedtls_x509_crt_parse(&chain, reinterpret_cast<const unsigned char*>(certificates.c_str()),
                                      certificates.size() + 1) >= 0;
    }
    return mbedtls_x509_crt_parse_der(&chain, reinterpret_cast<const unsigned char*>(certificates.data()),
                                      certificates.size()) == 0;
}

// What the certificate check of one handshake adds to the library's: the pinned fingerprints, and
// the address the server's certificate must list when the server is configured by address.
struct CertificateCheck {
    std::vector<CertificateFingerprint> fingerprints;
    std::optional<std::string> serverAddress;
    // Findings above the server's own certificate, held back until its fingerprint decides.
    std::uint32_t issuerFlags = 0;
    std::optional<CertificateFingerprint> mismatchedFingerprint;
};

bool listsAddress(const mbedtls_x509_crt& certificate, const std::string& address) {
    constexpr unsigned char IpAddressTag = MBEDTLS_ASN1_CONTEXT_SPECIFIC | 7;
    for (const mbedtls_x509_sequence* name = &certificate.subject_alt_names; name != nullptr; name = name->next) {
        if (name->buf.p != nullptr && name->buf.tag == IpAddressTag
            && std::string_view(reinterpret_cast<const char*>(name->buf.p), name->buf.len) == address)
            return true;
    }
    return false;
}

// Called by the library for each certificate of the chain, the server's own (depth 0) last. A
// pinned certificate is accepted whatever the library found, so the findings above it wait for
// its verdict. Without pins, the server's certificate is marked as made out for another name when
// the server is an IP address it does not list: the library is given no name to compare for an
// address, since it would send that to the server as a host name.
int checkCertificate(void* check, mbedtls_x509_crt* certificate, int depth, std::uint32_t* flags) {
    auto& c = *static_cast<CertificateCheck*>(check);
    const bool pinned = !c.fingerprints.empty();
    if (depth != 0) {
        if (pinned) {
            c.issuerFlags |= *flags;
            *flags = 0;
        }
        return 0;
    }
    if (pinned) {
        CertificateFingerprint fingerprint{};
        if (mbedtls_sha256(certificate->raw.p, certificate->raw.len, fingerprint.data(), 0) == 0
            && std::find(c.fingerprints.begin(), c.fingerprints.end(), fingerprint) != c.fingerprints.end()) {
            *flags = 0;
            return 0;
        }
        c.mismatchedFingerprint = fingerprint;
        *flags |= c.issuerFlags | MBEDTLS_X509_BADCERT_OTHER;
        return 0;
    }
    if (c.serverAddress && !listsAddress(*certificate, *c.serverAddress)) *flags |= MBEDTLS_X509_BADCERT_CN_MISMATCH;
    return 0;
}

// The description of the fatal alert that ended a handshake. The library keeps the alert record it
// read but has no accessor for it; the field stays as it is through the 3.6 branch.
unsigned char receivedAlert(const mbedtls_ssl_context& ssl) { return ssl.MBEDTLS_PRIVATE(in_msg)[1]; }

}  // namespace

struct TlsSession::Context {
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context random;
    mbedtls_x509_crt authorities;
    mbedtls_ssl_config config;
    mbedtls_ssl_context ssl;
    CertificateCheck check;
    bool established = false;

    Context() {
        mbedtls_entropy_init(&entropy);
        mbedtls_ctr_drbg_init(&random);
        mbedtls_x509_crt_init(&authorities);
        mbedtls_ssl_config_init(&config);
        mbedtls_ssl_init(&ssl);
    }
    ~Context() {
        mbedtls_ssl_free(&ssl);
        mbedtls_ssl_config_free(&config);
        mbedtls_x509_crt_free(&authorities);
        mbedtls_ctr_drbg_free(&random);
        mbedtls_entropy_free(&entropy);
    }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
};

TlsSession::TlsSession() : context_(std::make_unique<Context>()) {}

TlsSession::~TlsSession() = default;

int TlsSession::sendCallback(void* session, const unsigned char* data, std::size_t size) {
    auto& self = *static_cast<TlsSession*>(session);
    for (;;) {
        platform::SocketWait wait = platform::waitWritable(self.socket_, self.timeoutMs_);
        if (wait != platform::SocketWait::Ready) {
            self.timedOut_ = wait == platform::SocketWait::TimedOut;
            return MBEDTLS_ERR_NET_SEND_FAILED;
        }
        long sent = platform::sendSome(self.socket_, reinterpret_cast<const char*>(data), size);
        if (sent < 0) return MBEDTLS_ERR_NET_SEND_FAILED;
        if (sent > 0) return static_cast<int>(sent);
    }
}

int TlsSession::receiveCallback(void* session, unsigned char* buffer, std::size_t size) {
    auto& self = *static_cast<TlsSession*>(session);
    platform::SocketWait wait = platform::waitReadable(self.socket_, self.timeoutMs_);
    if (wait != platform::SocketWait::Ready) {
        self.timedOut_ = wait == platform::SocketWait::TimedOut;
        return MBEDTLS_ERR_NET_RECV_FAILED;
    }
    long received = platform::receiveSome(self.socket_, reinterpret_cast<char*>(buffer), size);
    if (received < 0) return MBEDTLS_ERR_NET_RECV_FAILED;
    return static_cast<int>(received);
}

bool TlsSession::fail(TlsProblem problem, std::string text) {
    problem_ = problem;
    problemText_ = std::move(text);
    return false;
}

bool TlsSession::handshake(platform::SocketHandle socket, const std::string& serverName, const TlsSettings& settings,
                           int timeoutMs) {
    socket_ = socket;
    timeoutMs_ = timeoutMs;
    Context& c = *context_;
    const std::string& caFile = settings.caFile;

    for (const std::string& certificates : platform::systemTrustedCertificates())
        addCertificates(c.authorities, certificates);
    if (!caFile.empty()) {
        std::string pem;
        if (!platform::readFilePrefix(caFile, CaFileCap, pem) || !addCertificates(c.authorities, pem))
            return fail(TlsProblem::CaFileUnreadable,
                        "TLS: TlsCaFile=" + caFile + " cannot be read or holds no certificate in PEM form");
    }

    if (!tls_records::cryptoStarted())
        return fail(TlsProblem::HandshakeFailed, "TLS: cannot be set up: the crypto library does not start");
    static const char personalisation[] = "Q-RELAY client";
    int result = mbedtls_ctr_drbg_seed(&c.random, mbedtls_entropy_func, &c.entropy,
                                       reinterpret_cast<const unsigned char*>(personalisation), sizeof personalisation - 1);
    if (result == 0)
        result = mbedtls_ssl_config_defaults(&c.config, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
                                             MBEDTLS_SSL_PRESET_DEFAULT);
    if (result != 0)
        return fail(TlsProblem::HandshakeFailed, "TLS: cannot be set up: " + tls_records::errorText(result));

    mbedtls_ssl_conf_min_tls_version(&c.config, MBEDTLS_SSL_VERSION_TLS1_2);
    mbedtls_ssl_conf_max_tls_version(&c.config, MBEDTLS_SSL_VERSION_TLS1_3);
    mbedtls_ssl_conf_authmode(&c.config, MBEDTLS_SSL_VERIFY_REQUIRED);
    mbedtls_ssl_conf_ca_chain(&c.config, &c.authorities, nullptr);
    mbedtls_ssl_conf_rng(&c.config, mbedtls_ctr_drbg_random, &c.random);
    const std::string host = platform::withoutAddressBrackets(serverName);
    c.check.fingerprints = settings.fingerprints;
    c.check.serverAddress = ipAddressBytes(host);
    mbedtls_ssl_conf_verify(&c.config, checkCertificate, &c.check);
    result = mbedtls_ssl_setup(&c.ssl, &c.config);
    // A name goes to the server (it may host several) and is compared with the certificate's; an
    // address is neither sent nor compared by the library (checkCertificate does that), which must
    // be told so: without a name it refuses to check a certificate at all.
    if (result == 0)
        result = mbedtls_ssl_set_hostname(&c.ssl, c.check.serverAddress ? nullptr : host.c_str());
    if (result != 0)
        return fail(TlsProblem::HandshakeFailed, "TLS: cannot be set up: " + tls_records::errorText(result));
    mbedtls_ssl_set_bio(&c.ssl, this, sendCallback, receiveCallback, nullptr);

    result = tls_records::handshake(c.ssl);
    if (result == MBEDTLS_ERR_X509_CERT_VERIFY_FAILED)
        return certificateRefused(mbedtls_ssl_get_verify_result(&c.ssl), host);
    if (result != 0) return handshakeFailed(result, host);
    c.established = true;
    return true;
}

bool TlsSession::handshakeFailed(int result, const std::string& serverName) {
    const std::string failed = "TLS: handshake with " + serverName + " failed: ";
    if (timedOut_) return fail(TlsProblem::HandshakeFailed, failed + "no answer within the time-out");
    if (result == MBEDTLS_ERR_SSL_BAD_PROTOCOL_VERSION)
        return fail(TlsProblem::VersionRefused,
                    failed + "the server wants a TLS version older than 1.2, which this program does not speak "
                             "(it speaks TLS 1.2 and 1.3)");
    if (result == MBEDTLS_ERR_SSL_FATAL_ALERT_MESSAGE) {
        const unsigned char alert = receivedAlert(context_->ssl);
        if (alert == MBEDTLS_SSL_ALERT_MSG_PROTOCOL_VERSION)
            return fail(TlsProblem::VersionRefused,
                        failed + "the server refuses TLS 1.2 and 1.3, the versions this program speaks "
                                 "(protocol version alert)");
        if (alert == MBEDTLS_SSL_ALERT_MSG_HANDSHAKE_FAILURE || alert == MBEDTLS_SSL_ALERT_MSG_INSUFFICIENT_SECURITY)
            return fail(TlsProblem::HandshakeFailed,
                        failed + "the server accepts none of the ciphers and key exchanges this program offers "
                                 "(handshake failure alert " + std::to_string(alert) + ")");
        return fail(TlsProblem::HandshakeFailed, failed + "the server refused it with alert " + std::to_string(alert));
    }
    if (result == MBEDTLS_ERR_SSL_CONN_EOF)
        return fail(TlsProblem::HandshakeFailed,
                    failed + "the server closed the connection without a reason (it may want a TLS version or "
                             "cipher this program does not offer)");
    return fail(TlsProblem::HandshakeFailed, failed + tls_records::errorText(result));
}

bool TlsSession::certificateRefused(std::uint32_t flags, const std::string& serverName) {
    const std::string of = "TLS: the certificate of " + serverName;
    if (context_->check.mismatchedFingerprint)
        return fail(TlsProblem::FingerprintMismatch,
                    of + " has the SHA-256 fingerprint " + fingerprintText(*context_->check.mismatchedFingerprint)
                        + ", which TlsFingerprint= does not name (fingerprint mismatch); if it is the server's, "
                          "add it there");
    // An unknown signer makes every other finding moot: it is named first.
    if (flags & MBEDTLS_X509_BADCERT_NOT_TRUSTED)
        return fail(TlsProblem::UnknownAuthority,
                    of + " is not signed by a trusted authority (unknown authority); put the authority's "
                         "certificate (PEM) into the file TlsCaFile= names");
    if (flags & MBEDTLS_X509_BADCERT_CN_MISMATCH)
        return fail(TlsProblem::NameMismatch,
                    of + " is made out for another name (name mismatch); set the server to a name the "
                         "certificate names");
    if (flags & MBEDTLS_X509_BADCERT_EXPIRED)
        return fail(TlsProblem::Expired, of + " has expired; the server's certificate must be renewed");
    if (flags & MBEDTLS_X509_BADCERT_FUTURE)
        return fail(TlsProblem::NotYetValid, of + " is not valid yet; check this computer's clock");
    char details[512] = {};
    mbedtls_x509_crt_verify_info(details, sizeof details, "", flags);
    std::string text(details);
    for (char& ch : text)
        if (ch == '\n') ch = ';';
    while (!text.empty() && (text.back() == ';' || text.back() == ' ')) text.pop_back();
    return fail(TlsProblem::BadCertificate, of + " is not accepted: " + text);
}

bool TlsSession::send(std::string_view bytes) {
    timedOut_ = false;
    return tls_records::writeAll(context_->ssl, bytes);
}

long TlsSession::receive(char* buffer, std::size_t size) {
    timedOut_ = false;
    return tls_records::read(context_->ssl, buffer, size);
}

bool TlsSession::hasPendingBytes() const { return mbedtls_ssl_get_bytes_avail(&context_->ssl) > 0; }

void TlsSession::closeNotify() {
    if (!context_->established || platform::socketShutDown(socket_)) return;
    timeoutMs_ = CloseNotifyTimeoutMs;
    mbedtls_ssl_close_notify(&context_->ssl);
}

std::string TlsSession::description() const {
    const char* version = mbedtls_ssl_get_version(&context_->ssl);
    const char* cipher = mbedtls_ssl_get_ciphersuite(&context_->ssl);
    return std::string(version != nullptr ? version : "?") + ", " + (cipher != nullptr ? cipher : "?");
}

const char* tlsProblemStatus(TlsProblem problem) {
    switch (problem) {
    case TlsProblem::None: return "";
    case TlsProblem::UnknownAuthority: return "TLS: unknown authority";
    case TlsProblem::NameMismatch: return "TLS: name mismatch";
    case TlsProblem::Expired: return "TLS: certificate expired";
    case TlsProblem::NotYetValid: return "TLS: certificate not yet valid";
    case TlsProblem::BadCertificate: return "TLS: certificate refused";
    case TlsProblem::CaFileUnreadable: return "TLS: TlsCaFile unreadable";
    case TlsProblem::FingerprintMismatch: return "TLS: fingerprint mismatch";
    case TlsProblem::VersionRefused: return "TLS: version refused";
    case TlsProblem::HandshakeFailed: return "TLS: handshake failed";
    }
    return "";
}
