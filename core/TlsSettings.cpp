/*
 * Turns the TLS keys of a configuration text into TlsSettings: a mode word, a CA file and a list
 * of certificate fingerprints. Every word it cannot use is gathered into one complaint text.
 * implicitTls and upgradeWanted then decide from these settings whether a connection starts in TLS
 * or upgrades to it.
 */
#include "core/TlsSettings.h"

#include "core/ConfigKeys.h"
#include "core/KeyTable.h"
#include "core/Text.h"

namespace {

// -1 marks a byte that is not a hex digit, in either case.
int hexDigitValue(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

}  // namespace

// Words are compared without regard to case, so "STARTTLS" is accepted.
std::optional<TlsMode> parseTlsMode(std::string_view value) {
    if (equalsNoCase(value, "auto")) return TlsMode::Auto;
    if (equalsNoCase(value, "off")) return TlsMode::Off;
    if (equalsNoCase(value, "starttls")) return TlsMode::StartTls;
    if (equalsNoCase(value, "tls")) return TlsMode::Implicit;
    return std::nullopt;
}

TlsSettings readTlsSettings(std::string_view configText, keys::Id modeKey, std::string* complaint) {
    TlsSettings settings;
    std::string word = getKey(configText, modeKey);
    // A word that is not understood leaves settings.mode as the struct sets it. When complaint is
    // given, its text is replaced.
    if (std::optional<TlsMode> mode = parseTlsMode(word)) {
        settings.mode = *mode;
    } else if (complaint != nullptr) {
        // Guessing "on" or "yes" as one of the TLS ways could pick the one the server lacks.
        *complaint = std::string(configKey(modeKey).name) + word + " is not auto, off, starttls or tls: auto is used";
    }
    settings.caFile = getKey(configText, keys::TlsCaFile);
    std::string fingerprintComplaint;
    settings.fingerprints = parseFingerprints(getKey(configText, keys::TlsFingerprint), &fingerprintComplaint);
    // The fingerprint complaint is appended after "; " when a mode complaint came first.
    if (complaint != nullptr && !fingerprintComplaint.empty())
        *complaint += (complaint->empty() ? "" : "; ") + fingerprintComplaint;
    return settings;
}

std::optional<CertificateFingerprint> parseFingerprint(std::string_view text) {
    CertificateFingerprint fingerprint{};
    std::size_t digits = 0;
    bool colonAllowed = false;
    for (char ch : text) {
        // A colon is accepted only right after a hex digit: "AB:CD" passes, while ":AB", "AB::CD"
        // and a trailing colon fail.
        if (ch == ':' && colonAllowed) {
            colonAllowed = false;
            continue;
        }
        int value = hexDigitValue(ch);
        // Checking the count before storing keeps an over-long text from writing past the last
        // byte.
        if (value < 0 || digits == 2 * fingerprint.size()) return std::nullopt;
        unsigned char& byte = fingerprint[digits / 2];
        // Two digits fill one byte, high nibble first: "A" then "B" gives 0xAB.
        byte = static_cast<unsigned char>(byte << 4 | value);
        ++digits;
        colonAllowed = true;
    }
    if (digits != 2 * fingerprint.size() || !colonAllowed) return std::nullopt;
    return fingerprint;
}

std::vector<CertificateFingerprint> parseFingerprints(std::string_view value, std::string* complaint) {
    std::vector<CertificateFingerprint> fingerprints;
    std::string refused;
    std::size_t position = 0;
    while (position < value.size()) {
        if (value[position] == ' ' || value[position] == '\t') {
            ++position;
            continue;
        }
        // Words are split at blanks or tabs. Refused words are listed in the complaint, while the
        // valid ones are kept in order.
        std::size_t end = value.find_first_of(" \t", position);
        if (end == std::string_view::npos) end = value.size();
        std::string_view word = value.substr(position, end - position);
        if (std::optional<CertificateFingerprint> fingerprint = parseFingerprint(word))
            fingerprints.push_back(*fingerprint);
        else
            refused += (refused.empty() ? "" : " ") + std::string(word);
        position = end;
    }
    if (complaint != nullptr && !refused.empty())
        *complaint = "TlsFingerprint=: " + refused + " is no SHA-256 fingerprint (64 hex digits): passed over";
    return fingerprints;
}

std::string fingerprintText(const CertificateFingerprint& fingerprint) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned char byte : fingerprint) {
        if (!text.empty()) text += ':';
        // Bytes 0xAB and 0x01 give "AB:01".
        text += digits[byte >> 4];
        text += digits[byte & 0x0f];
    }
    return text;
}

bool implicitTls(const TlsSettings& settings, int port, int wellKnownTlsPort) {
    // Auto starts in TLS only when the port equals the given well-known TLS port; Off and StartTls
    // never do.
    return settings.mode == TlsMode::Implicit || (settings.mode == TlsMode::Auto && port == wellKnownTlsPort);
}

bool upgradeWanted(const TlsSettings& settings, bool offered) {
    // StartTls always asks for the upgrade; Auto asks only when the server offered it.
    return settings.mode == TlsMode::StartTls || (settings.mode == TlsMode::Auto && offered);
}
