#include "message/HeaderUtils.h"

#include <cmath>
#include <cstdlib>

#include "core/AgentState.h"
#include "core/Log.h"
#include "core/Text.h"
#include "message/Digest.h"

namespace {

constexpr std::string_view ClientAttribution = "Q-RELAY developers";

std::string clockText(const platform::LocalTime& time) {
    return zeroPadded(time.hour, 2) + ":" + zeroPadded(time.minute, 2) + ":" + zeroPadded(time.second, 2);
}

std::string weekdayName(int weekday) {
    static constexpr const char* names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    return weekday >= 0 && weekday <= 6 ? names[weekday] : "";
}

std::string withoutCharacter(std::string_view text, char unwanted) {
    std::string result;
    result.reserve(text.size());
    for (char c : text)
        if (c != unwanted) result += c;
    return result;
}

// The text after the first blank, without the character that follows the blank (in
// "a@b (Name)" that is the opening parenthesis).
std::string afterBlankAndOpener(std::string_view text, std::size_t blank) {
    return blank + 2 <= text.size() ? std::string(text.substr(blank + 2)) : std::string();
}

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string decodeQuotedPrintableWord(std::string_view encoded) {
    std::string decoded;
    decoded.reserve(encoded.size());
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        char c = encoded[i];
        if (c == '=' && i + 2 < encoded.size()) {
            int high = hexDigitValue(encoded[i + 1]);
            int low = hexDigitValue(encoded[i + 2]);
            if (high >= 0 && low >= 0) {
                decoded += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        decoded += c == '_' ? ' ' : c;
    }
    return decoded;
}

}  // namespace

std::string monthName(int month) {
    static constexpr const char* names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    return month >= 1 && month <= 12 ? names[month - 1] : "";
}

std::string dateHeaderLine() { return dateHeaderLine(platform::localNow()); }

std::string dateHeaderLine(const platform::LocalTime& time) {
    return "Date: " + zeroPadded(time.day, 2) + " " + monthName(time.month) + " " + zeroPadded(time.year, 4) + " " +
           clockText(time);
}

std::string rfcDateTime() { return rfcDateTime(platform::localNow(), platform::zoneBiasMinutes()); }

std::string rfcDateTime(const platform::LocalTime& time, int zoneBiasMinutes) {
    // The bias runs opposite to the written offset: local time plus bias gives UTC.
    std::string sign = zoneBiasMinutes >= 0 ? "-" : "+";
    int offset = std::abs(zoneBiasMinutes);
    int hhmm = (offset / 60) * 100 + offset % 60;
    return weekdayName(time.weekday) + ", " + zeroPadded(time.day, 2) + " " + monthName(time.month) + " " +
           std::to_string(time.year) + " " + clockText(time) + " " + sign + zeroPadded(hhmm, 4);
}

std::string elapsedText(double start, double now) {
    if (start > now) now += 86400.0;
    // The timer values carry milliseconds; the tolerance keeps a whole-second difference that
    // comes out a hair above the whole number from counting one second too many.
    long long seconds = static_cast<long long>(std::ceil(now - start - 1e-6));
    if (seconds < 0) seconds = 0;
    return zeroPadded(seconds / 3600, 2) + ":" + zeroPadded((seconds % 3600) / 60, 2) + ":" +
           zeroPadded(seconds % 60, 2);
}

std::string extractAddress(AgentState& agent, std::string_view line) {
    try {
        std::size_t opener = line.find('<');
        if (opener != std::string_view::npos) {
            // The address ends at its closing bracket: a comment after it is not part of it.
            std::string_view inside = line.substr(opener + 1);
            inside = inside.substr(0, inside.find('>'));
            return withoutCharacter(inside, ' ');
        }
        std::string address = blankField(line, 2);
        if (!address.empty()) return address;
    } catch (...) {
    }
    logLine(agent, "Error: GetEmailAdress", SmtpSlot, LogKind::Error);
    return std::string(line);
}

std::string toCommentForm(std::string_view text) {
    try {
        std::string trimmed = trimBlanks(text);
        std::size_t opener = trimmed.find('<');
        if (opener != std::string::npos) {
            std::string address = trimBlanks(withoutCharacter(trimmed.substr(opener + 1), '>'));
            std::string comment;
            if (opener > 0) comment = withoutCharacter(" (" + trimBlanks(trimmed.substr(0, opener)) + ")", '"');
            return address + comment;
        }
        std::string address = blankField(trimmed, 1);
        std::size_t blank = trimmed.find(' ');
        if (blank == std::string::npos) return address;
        return address + " (" + afterBlankAndOpener(trimmed, blank);
    } catch (...) {
        return std::string(text);
    }
}

std::string toBracketForm(std::string_view text) {
    try {
        std::string trimmed = trimBlanks(text);
        std::string address, name;
        std::size_t opener = trimmed.find('<');
        if (opener != std::string::npos) {
            address = trimBlanks(withoutCharacter(trimmed.substr(opener + 1), '>'));
            if (opener > 0) name = withoutCharacter(trimBlanks(trimmed.substr(0, opener)), '"') + " ";
        } else {
            address = blankField(trimmed, 1);
            std::size_t blank = trimmed.find(' ');
            if (blank != std::string::npos) name = withoutCharacter(afterBlankAndOpener(trimmed, blank), ')') + " ";
        }
        return name + "<" + address + ">";
    } catch (...) {
        return std::string(text);
    }
}

std::string decodeEncodedWord(std::string_view text) {
    static constexpr std::string_view marker = "=?iso-8859-1?";
    std::string decoded;
    std::size_t markerAt = findNoCase(text, marker);
    if (markerAt == std::string_view::npos) {
        decoded = text;
    } else {
        decoded = text.substr(0, markerAt);
        // The encoding letter's first "?" is the marker's last character.
        std::size_t searchFrom = markerAt + marker.size() - 1;
        std::size_t quoted = text.find("?Q?", searchFrom);
        std::size_t base64 = quoted == std::string_view::npos ? text.find("?B?", searchFrom) : std::string_view::npos;
        std::size_t wordStart = quoted != std::string_view::npos ? quoted + 3 : base64 + 3;
        if (quoted != std::string_view::npos || base64 != std::string_view::npos) {
            // Whatever follows the word's "?=" stays as it is (so a second word stays encoded).
            std::size_t wordEnd = text.find("?=", wordStart);
            std::string_view word = text.substr(wordStart, wordEnd == std::string_view::npos ? std::string_view::npos
                                                                                             : wordEnd - wordStart);
            decoded += quoted != std::string_view::npos ? decodeQuotedPrintableWord(word) : base64Decode(word);
            if (wordEnd != std::string_view::npos) decoded += text.substr(wordEnd + 2);
        }
    }
    return platform::ansiToOem(decoded);
}

namespace {

// An IPv6 address is tagged the way a mail address literal tags it ("IPv6:fd00::2"), so that
// nobody reading the line takes its colons for a port or a time. An IPv4 address stays bare, as
// it always was; a configured address already in literal form is left as it is.
std::string clientAddressText(std::string_view address) {
    const bool ipv6 = address.find(':') != std::string_view::npos;
    if (!ipv6 || startsWithNoCase(address, "IPv6:") || startsWith(address, "[")) return std::string(address);
    return "IPv6:" + std::string(address);
}

}  // namespace

std::string clientHeaderLine(const AgentState& agent, std::string_view headerName, std::string_view localAddress) {
    return std::string(headerName) + " BWAgent/" + agent.clientTag.get() + " " + agent.version + " ("
           + clientAddressText(localAddress) + "); " + std::string(ClientAttribution);
}

void prepareTextLine(std::string& line) {
    if (!line.empty() && line.front() == '.') line.insert(0, 1, '.');
    if (line == "--") line = "-- ";
}
