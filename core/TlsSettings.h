// How a connection uses TLS: the "Pop3Tls=", "SmtpTls=" and "NntpTls=" keys, "TlsCaFile=" and
// "TlsFingerprint=". The
// host's own configuration has no such keys; they live in the extension file or wherever the user
// puts them, and a configuration without them keeps working as before.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/KeyTable.h"

enum class TlsMode {
    Auto,      // implicit TLS on the protocol's TLS port; elsewhere upgrade when offered, else clear
    Off,       // never
    StartTls,  // upgrade after the greeting; a server that does not offer it is not used
    Implicit,  // TLS from the first byte ("tls")
};

// The SHA-256 digest of a certificate as the server sends it (DER).
using CertificateFingerprint = std::array<unsigned char, 32>;

struct TlsSettings {
    TlsMode mode = TlsMode::Auto;
    // Further trusted authorities (a PEM file), as the host writes paths; empty: the system's only.
    std::string caFile;
    // Pinned server certificates: when there are any, a server whose own certificate has one of
    // these fingerprints is accepted whatever signed it, and any other server is refused.
    std::vector<CertificateFingerprint> fingerprints;
};

// One fingerprint as 64 hex digits in any case, a colon allowed between any two of them; nothing
// for anything else.
std::optional<CertificateFingerprint> parseFingerprint(std::string_view text);
// The fingerprints of a "TlsFingerprint=" value, separated by blanks. A word that is no
// fingerprint is passed over and named in complaint (for the log).
std::vector<CertificateFingerprint> parseFingerprints(std::string_view value, std::string* complaint = nullptr);
// "AB:CD:...": how the log names a fingerprint, as certificate tools print it.
std::string fingerprintText(const CertificateFingerprint& fingerprint);

// "auto", "off", "starttls" or "tls", in any case; nothing for any other word.
std::optional<TlsMode> parseTlsMode(std::string_view value);

// The settings of one protocol from a configuration text: modeKey is keys::Pop3Tls, keys::SmtpTls or
// keys::NntpTls. A word that is not one of the four gives Auto and a complaint for the log, as does a
// word of "TlsFingerprint=" that is no fingerprint.
TlsSettings readTlsSettings(std::string_view configText, keys::Id modeKey, std::string* complaint = nullptr);

// Whether a connection to port speaks TLS from its first byte: "tls", or "auto" on the
// protocol's well-known TLS port (995, 465, 563).
bool implicitTls(const TlsSettings& settings, int port, int wellKnownTlsPort);

// After the capabilities: whether to upgrade a connection that is still in the clear.
bool upgradeWanted(const TlsSettings& settings, bool offered);
