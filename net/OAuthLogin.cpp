/*
 * Builds the SASL initial and dummy responses for two token mechanisms and turns a server's
 * failure response into one printable line. FailureObject moves one cursor through a string_view:
 * members() walks the object and calls string, scalar or skipNested for each value. Any unexpected
 * character makes it refuse the whole text. tokenFailureText shows the collected members when
 * there are any and otherwise the raw text. Either way the result passes through printable and is
 * cut to FailureTextLimit.
 */
#include "net/OAuthLogin.h"

#include <optional>
#include <utility>
#include <vector>

#include "net/SaslName.h"

namespace {

// The subset of JSON a failure response is: one object whose member values are strings, numbers,
// true, false or null. Nested values are skipped (their text is not shown); anything else makes
// the text no object.
class FailureObject {
public:
    // The text is viewed, not copied, so it must outlive the reader.
    explicit FailureObject(std::string_view text) : text_(text) {}

    // '{"status":"invalid_token","scope":"mail"}' gives the pairs (status, invalid_token) and
    // (scope, mail); any syntax error gives nothing.
    std::optional<std::vector<std::pair<std::string, std::string>>> members() {
        std::vector<std::pair<std::string, std::string>> result;
        skipBlanks();
        if (!take('{')) return std::nullopt;
        skipBlanks();
        if (take('}')) return finished(result);
        for (;;) {
            skipBlanks();
            std::optional<std::string> name = string();
            if (!name) return std::nullopt;
            skipBlanks();
            if (!take(':')) return std::nullopt;
            skipBlanks();
            // A nested value is skipped without adding a member, so its name is absent from the
            // result.
            const bool nested = peek() == '{' || peek() == '[';
            std::optional<std::string> value = nested ? skipNested() : scalar();
            if (!value) return std::nullopt;
            if (!nested) result.emplace_back(std::move(*name), std::move(*value));
            skipBlanks();
            if (take(',')) continue;
            if (take('}')) return finished(result);
            return std::nullopt;
        }
    }

private:
    // Anything but blanks after the closing brace refuses the whole object.
    std::optional<std::vector<std::pair<std::string, std::string>>> finished(
        std::vector<std::pair<std::string, std::string>>& result) {
        skipBlanks();
        if (position_ != text_.size()) return std::nullopt;
        return std::move(result);
    }
    // The end of the text reads as NUL, so no comparison matches past the end.
    char peek() const { return position_ < text_.size() ? text_[position_] : '\0'; }
    bool take(char c) {
        if (peek() != c || position_ >= text_.size()) return false;
        ++position_;
        return true;
    }
    void skipBlanks() {
        while (position_ < text_.size() && (peek() == ' ' || peek() == '\t' || peek() == '\r' || peek() == '\n'))
            ++position_;
    }
    // Escapes are kept readable rather than decoded: \" becomes ", \uXXXX stays as written.
    std::optional<std::string> string() {
        if (!take('"')) return std::nullopt;
        std::string value;
        while (position_ < text_.size()) {
            char c = text_[position_++];
            if (c == '"') return value;
            if (c == '\\') {
                if (position_ >= text_.size()) return std::nullopt;
                char escaped = text_[position_++];
                value += escaped == '"' || escaped == '\\' || escaped == '/' ? std::string(1, escaped)
                                                                            : std::string("\\") + escaped;
                continue;
            }
            value += c;
        }
        return std::nullopt;
    }
    std::optional<std::string> scalar() {
        if (peek() == '"') return string();
        std::size_t start = position_;
        // A scalar is the raw run up to a comma, brace or blank; true, null or 12 are not checked
        // further.
        while (position_ < text_.size() && peek() != ',' && peek() != '}' && peek() != ' ' && peek() != '\r'
               && peek() != '\n' && peek() != '\t')
            ++position_;
        if (position_ == start) return std::nullopt;
        return std::string(text_.substr(start, position_ - start));
    }
    // A nested object or array: its brackets counted (strings respected), its text dropped.
    std::optional<std::string> skipNested() {
        // The first byte read is the opening bracket, raising depth to 1; the value ends when
        // depth falls back to 0, whichever bracket kind closes it.
        int depth = 0;
        bool inString = false;
        while (position_ < text_.size()) {
            char c = text_[position_++];
            if (inString) {
                // The byte after a backslash is skipped so that an escaped quote does not end the
                // string.
                if (c == '\\') ++position_;
                else if (c == '"') inString = false;
            } else if (c == '"') {
                inString = true;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (--depth == 0) return std::string();
            }
        }
        return std::nullopt;
    }

    std::string_view text_;
    std::size_t position_ = 0;
};

// Control bytes and DEL become one space, runs of them collapse, and leading and trailing spaces
// go: "a\r\nb" gives "a b". Bytes from 0x80 up are kept.
std::string printable(std::string_view text) {
    std::string shown;
    for (char c : text) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7f) shown += c;
        else if (!shown.empty() && shown.back() != ' ') shown += ' ';
    }
    while (!shown.empty() && shown.back() == ' ') shown.pop_back();
    return shown;
}

}  // namespace

// Any mechanism other than XOAuth2 is named OAUTHBEARER.
const char* tokenMechanismName(TokenMechanism mechanism) {
    return mechanism == TokenMechanism::XOAuth2 ? "XOAUTH2" : "OAUTHBEARER";
}

std::string tokenInitialResponse(TokenMechanism mechanism, std::string_view user, std::string_view token) {
    // Both mechanisms end with this bearer part and its two 0x01 separators.
    std::string bearer = "auth=Bearer " + std::string(token) + "\x01\x01";
    // XOAUTH2 gives "user=U", 0x01, "auth=Bearer T", 0x01, 0x01.
    if (mechanism == TokenMechanism::XOAuth2) return "user=" + std::string(user) + "\x01" + bearer;
    // OAUTHBEARER starts with "n,a=", the user passed through saslName and a comma, then 0x01
    // before the bearer part.
    return "n,a=" + saslName(user) + ",\x01" + bearer;
}

std::string tokenDummyResponse(TokenMechanism mechanism) {
    return mechanism == TokenMechanism::OAuthBearer ? std::string("\x01") : std::string();
}

std::string tokenFailureText(std::string_view failureResponse) {
    std::string text;
    // An empty object has no members to show, so it falls back to the raw text just as a
    // non-object does.
    if (auto members = FailureObject(failureResponse).members(); members && !members->empty()) {
        for (const auto& [name, value] : *members) {
            if (!text.empty()) text += ", ";
            text += name + ": " + value;
        }
        // printable runs over the joined text, so control bytes inside member values are cleaned
        // too.
        text = printable(text);
    } else {
        text = printable(failureResponse);
    }
    // The limit counts bytes.
    if (text.size() > FailureTextLimit) text.resize(FailureTextLimit);
    return text;
}
