#include "platform/CertificateFiles.h"
#include "platform/Platform.h"

namespace platform {

// OpenSSL's own rule: a bundle named in SSL_CERT_FILE is the whole trust, not an addition, so a
// narrowed trust is never widened behind the user's back. Otherwise the distributions' usual
// bundle files, Debian's first.
std::vector<std::string> systemTrustedCertificates() {
    const std::string chosen = environmentVariable("SSL_CERT_FILE");
    if (!chosen.empty()) return firstCertificateFile({chosen});
    return firstCertificateFile({
        "/etc/ssl/certs/ca-certificates.crt",  // Debian, Ubuntu, Alpine, Arch
        "/etc/pki/tls/certs/ca-bundle.crt",    // Fedora, Red Hat
        "/etc/ssl/ca-bundle.pem",              // openSUSE
        "/etc/ssl/cert.pem",                   // the BSDs, macOS
    });
}

}  // namespace platform
