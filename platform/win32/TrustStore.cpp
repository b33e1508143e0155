#include <windows.h>
#include <wincrypt.h>

#include "platform/Platform.h"

namespace platform {

// The certificates of the current user's "ROOT" store (which includes the machine's), each in
// the DER form the store keeps.
std::vector<std::string> systemTrustedCertificates() {
    std::vector<std::string> certificates;
    HCERTSTORE store = ::CertOpenSystemStoreA(0, "ROOT");
    if (store == nullptr) return certificates;
    for (PCCERT_CONTEXT certificate = ::CertEnumCertificatesInStore(store, nullptr); certificate != nullptr;
         certificate = ::CertEnumCertificatesInStore(store, certificate)) {
        if (certificate->pbCertEncoded == nullptr || certificate->cbCertEncoded == 0) continue;
        certificates.emplace_back(reinterpret_cast<const char*>(certificate->pbCertEncoded), certificate->cbCertEncoded);
    }
    // The enumeration frees each context as it passes on and the last at its end.
    ::CertCloseStore(store, 0);
    return certificates;
}

}  // namespace platform
