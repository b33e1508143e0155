// Small text helpers for the byte-string texts of the host (code page 437). Case folding is ASCII
// only, as the host's keys and names are ASCII.
#pragma once

#include <string>
#include <string_view>
#include <vector>

std::string toUpper(std::string_view text);
std::string toLower(std::string_view text);
bool equalsNoCase(std::string_view a, std::string_view b);
inline bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool startsWithNoCase(std::string_view text, std::string_view prefix);
// Position of needle in text compared without regard to case, or npos.
std::size_t findNoCase(std::string_view text, std::string_view needle, std::size_t from = 0);

// Blanks (and only blanks) removed at both ends / at the start / at the end.
std::string trimBlanks(std::string_view text);
std::string trimLeadingBlanks(std::string_view text);

// The blank-separated words of a text; runs of blanks separate like one.
std::vector<std::string> blankFields(std::string_view text);
// Word number index (1-based) of a blank-separated list, or empty when there is none.
std::string blankField(std::string_view text, std::size_t index);

// The entries of a list setting that pairs its entries by position (entry i of every POP3 list
// belongs to server i): every blank separates, so two blanks enclose an empty entry, which then
// takes its fall-back instead of shifting the later entries. Blanks at either end are ignored.
std::vector<std::string> listEntries(std::string_view text);
// Entry number index (1-based), or empty when there is none.
std::string listEntry(std::string_view text, std::size_t index);

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to);

// The leading decimal number of a text (after leading blanks, with an optional sign);
// 0 when there is none.
long long leadingNumber(std::string_view text);

// The number-to-text form of the host: a non-negative number with one leading blank,
// a negative one with its minus sign.
std::string num(long long value);

// A number with at least `width` digits, zero-padded.
std::string zeroPadded(long long value, int width);
