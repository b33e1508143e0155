#include "core/TlsSettings.h"

#include "core/ConfigKeys.h"
#include "core/Text.h"

std::optional<TlsMode> parseTlsMode(std::string_view value) {
    if (equalsNoCase(value, "auto")) return TlsMode::Auto;
    if (equalsNoCase(value, "off")) return TlsMode::Off;
    if (equalsNoCase(value, "starttls")) return TlsMode::StartTls;
    if (equalsNoCase(value, "tls")) return TlsMode::Implicit;
    return std::nullopt;
}

TlsSettings readTlsSettings(std::string_view configText, std::string_view modeKey, std::string* complaint) {
    TlsSettings settings;
    std::string word = getKey(configText, modeKey, "auto");
    if (std::optional<TlsMode> mode = parseTlsMode(word)) {
        settings.mode = *mode;
    } else if (complaint != nullptr) {
        // Guessing "on" or "yes" as one of the TLS ways could pick the one the server lacks.
        *complaint = std::string(modeKey) + word + " is not auto, off, starttls or tls: auto is used";
    }
    settings.caFile = getKey(configText, "TlsCaFile=", "");
    return settings;
}

bool implicitTls(const TlsSettings& settings, int port, int wellKnownTlsPort) {
    return settings.mode == TlsMode::Implicit || (settings.mode == TlsMode::Auto && port == wellKnownTlsPort);
}

bool upgradeWanted(const TlsSettings& settings, bool offered) {
    return settings.mode == TlsMode::StartTls || (settings.mode == TlsMode::Auto && offered);
}
