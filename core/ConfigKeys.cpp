/*
 * Looks up "Key=value" settings in a configuration text and reads yes/no switches; lookUpKey tries
 * the key with "Ex" in front first and falls back to the plain key.
 */
#include "core/ConfigKeys.h"

#include "core/Text.h"

namespace {

std::string lookUp(std::string_view configText, std::string_view key, std::string_view defaultValue) {
    // The host writes "Key =value" as often as "Key=value"; one blank before "=" is forgiven.
    std::string text = replaceAll(configText, " =", "=");
    std::size_t lineStart = 0;
    while (lineStart < text.size()) {
        std::size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string::npos) lineEnd = text.size();
        std::string line = replaceAll(std::string_view(text).substr(lineStart, lineEnd - lineStart), "\r", "");
        // The first line beginning with the key, in any case, wins; later lines with the same key
        // are never looked at.
        if (startsWithNoCase(line, key)) {
            std::string value = trimBlanks(std::string_view(line).substr(line.find('=') + 1));
            // An empty value, or one containing "incompatible" in any case, counts as absent and
            // yields the default.
            if (value.empty() || findNoCase(value, "incompatible") != std::string::npos)
                return std::string(defaultValue);
            return value;
        }
        lineStart = lineEnd + 1;
    }
    return std::string(defaultValue);
}

}  // namespace

std::string lookUpKey(std::string_view configText, std::string_view key, std::string_view defaultValue) {
    try {
        std::string extended = lookUp(configText, "Ex" + std::string(key), "");
        // The extended lookup's default is empty, so an absent or refused extended value falls
        // through to the plain key.
        if (!extended.empty()) return extended;
        return lookUp(configText, key, defaultValue);
    } catch (...) {
        return "Cfg_Error";
    }
}

int parseSwitch(std::string_view value) {
    static const char* const yesWords[] = {"enabled", "j", "y", "on", "ein", "true", "1"};
    std::string lowered = toLower(value);
    // Only whole words after lowering match: "ON" gives 1, "off" or an empty value gives 0.
    for (const char* word : yesWords)
        if (lowered == word) return 1;
    return 0;
}
