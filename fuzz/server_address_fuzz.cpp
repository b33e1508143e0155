// A server name as the user wrote it, judged as an IP literal (the certificate check compares its
// bytes with the addresses a certificate names), and the TLS keys read from a configuration text,
// pinned fingerprints among them.
#include "net/IpAddress.h"
#include "core/TlsSettings.h"
#include "fuzz/FuzzInput.h"
#include "platform/AddressText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = fuzz::text(data, size);
    std::optional<std::string> bytes = ipAddressBytes(platform::withoutAddressBrackets(std::string(input)));
    fuzz::require(!bytes || bytes->size() == 4 || bytes->size() == 16, "an address has 4 or 16 bytes");
    std::string complaint;
    TlsSettings settings = readTlsSettings(input, keys::Pop3Tls, &complaint);
    fuzz::require(settings.mode == TlsMode::Auto || complaint.rfind("Pop3Tls=", 0) != 0,
                  "a complaint about the mode gives auto");
    for (const CertificateFingerprint& fingerprint : settings.fingerprints)
        fuzz::require(parseFingerprint(fingerprintText(fingerprint)) == fingerprint,
                      "a fingerprint as the log names it reads back as itself");
    return 0;
}
