/*
 * Byte-wise text helpers: ASCII case folding and comparison, blank trimming and splitting,
 * substring replacement and the host's number formats. None of them consults the locale, so code
 * page 437 bytes above 127 pass through unchanged.
 */
#include "core/Text.h"

#include <algorithm>
#include <cctype>

namespace {
// Only a..z and A..Z are folded; every other byte, including those above 127, is returned as it
// is.
char upperByte(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char lowerByte(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

std::string toUpper(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), upperByte);
    return result;
}

std::string toLower(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), lowerByte);
    return result;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upperByte(a[i]) != upperByte(b[i])) return false;
    return true;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalsNoCase(text.substr(0, prefix.size()), prefix);
}

std::size_t findNoCase(std::string_view text, std::string_view needle, std::size_t from) {
    // An empty needle matches at from itself, or nowhere when from lies past the end.
    if (needle.empty()) return from <= text.size() ? from : std::string_view::npos;
    if (text.size() < needle.size()) return std::string_view::npos;
    // Each start position is tried, from from up to the text size minus the needle length: "abcD"
    // searched for "cd" matches at 2.
    for (std::size_t i = from; i + needle.size() <= text.size(); ++i)
        if (equalsNoCase(text.substr(i, needle.size()), needle)) return i;
    return std::string_view::npos;
}

std::string trimBlanks(std::string_view text) {
    std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    std::size_t last = text.find_last_not_of(' ');
    // "  ab c " gives first 2 and last 5, and so "ab c"; tabs do not count as blanks here.
    return std::string(text.substr(first, last - first + 1));
}

std::string trimLeadingBlanks(std::string_view text) {
    std::size_t first = text.find_first_not_of(' ');
    return first == std::string_view::npos ? std::string() : std::string(text.substr(first));
}

std::vector<std::string> blankFields(std::string_view text) {
    std::vector<std::string> fields;
    std::size_t position = 0;
    while (position < text.size()) {
        // Skipping to the next non-blank makes a run of blanks act as one separator: "a  b "
        // yields "a" and "b".
        std::size_t start = text.find_first_not_of(' ', position);
        if (start == std::string_view::npos) break;
        std::size_t end = text.find(' ', start);
        if (end == std::string_view::npos) end = text.size();
        fields.emplace_back(text.substr(start, end - start));
        position = end;
    }
    return fields;
}

std::string blankField(std::string_view text, std::size_t index) {
    // The fields of blankFields, counted without building them all: protocol replies are split
    // for one word at a time, thousands of times a run.
    std::size_t position = 0;
    // Fields count from 1, so index 0 never matches and yields an empty text.
    for (std::size_t field = 1; position < text.size(); ++field) {
        std::size_t start = text.find_first_not_of(' ', position);
        if (start == std::string_view::npos) break;
        std::size_t end = text.find(' ', start);
        if (end == std::string_view::npos) end = text.size();
        if (field == index) return std::string(text.substr(start, end - start));
        position = end;
    }
    return std::string();
}

std::vector<std::string> listEntries(std::string_view text) {
    std::vector<std::string> entries;
    std::string trimmed = trimBlanks(text);
    if (trimmed.empty()) return entries;
    std::size_t start = 0;
    for (;;) {
        // Each single blank ends an entry: " a  b " is trimmed to "a  b" and gives "a", "" and
        // "b".
        std::size_t blank = trimmed.find(' ', start);
        if (blank == std::string::npos) {
            entries.push_back(trimmed.substr(start));
            return entries;
        }
        entries.push_back(trimmed.substr(start, blank - start));
        start = blank + 1;
    }
}

std::string listEntry(std::string_view text, std::size_t index) {
    std::vector<std::string> entries = listEntries(text);
    return (index >= 1 && index <= entries.size()) ? entries[index - 1] : std::string();
}

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
    // An empty from would match at every position without advancing, so the text is returned
    // unchanged.
    if (from.empty()) return std::string(text);
    std::string result;
    std::size_t position = 0;
    while (true) {
        std::size_t hit = text.find(from, position);
        if (hit == std::string_view::npos) break;
        result.append(text.substr(position, hit - position));
        result.append(to);
        // The search resumes after the replaced text, so matches do not overlap: replacing "aa"
        // with "b" in "aaa" gives "ba".
        position = hit + from.size();
    }
    result.append(text.substr(position));
    return result;
}

long long leadingNumber(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    // A sign with no digits after it still yields 0.
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    long long value = 0;
    bool any = false;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        // Once the value reaches 10^17, further digits are consumed but no longer added, which
        // keeps it within long long; at most 18 digits count.
        if (value < 100000000000000000LL) value = value * 10 + (text[i] - '0');
        ++i;
        any = true;
    }
    if (!any) return 0;
    return negative ? -value : value;
}

std::string num(long long value) {
    // num(5) gives " 5" and num(-5) gives "-5".
    return value < 0 ? std::to_string(value) : " " + std::to_string(value);
}

std::string zeroPadded(long long value, int width) {
    // The width counts digits only, and the sign is put in front afterwards: zeroPadded(-7, 3)
    // gives "-007".
    std::string digits = std::to_string(value < 0 ? -value : value);
    if (static_cast<int>(digits.size()) < width)
        digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
    return value < 0 ? "-" + digits : digits;
}
