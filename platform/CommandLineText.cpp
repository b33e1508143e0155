/*
 * Splits Windows-style command lines into words, and cuts the argument text off the program name.
 */
#include "platform/CommandLineText.h"

namespace platform {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<std::string> splitCommandLine(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    std::size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (!quoted && isBlank(c)) {
            if (inWord) words.push_back(std::move(word));
            word.clear();
            inWord = false;
            ++i;
            continue;
        }
        // This is set even for a lone pair of quotes, so a "" between blanks yields an empty word.
        inWord = true;
        if (c == '\\') {
            std::size_t count = 0;
            while (i < line.size() && line[i] == '\\') {
                ++count;
                ++i;
            }
            if (i < line.size() && line[i] == '"') {
                // Three backslashes and a quote give one backslash and a literal quote; two give
                // one backslash and a grouping quote.
                word.append(count / 2, '\\');
                if (count % 2 == 1) {
                    word += '"';
                    ++i;
                }
            } else {
                word.append(count, '\\');
            }
        } else if (c == '"') {
            // An unclosed quote groups blanks up to the end of the line.
            quoted = !quoted;
            ++i;
        } else {
            word += c;
            ++i;
        }
    }
    if (inWord) words.push_back(std::move(word));
    return words;
}

std::string argumentTextOf(std::string_view line) {
    std::size_t end = 0;
    if (!line.empty() && line[0] == '"') {
        end = line.find('"', 1);
        // Without a closing quote the whole line is the program name and the result is empty.
        end = end == std::string_view::npos ? line.size() : end + 1;
    } else {
        while (end < line.size() && !isBlank(line[end])) ++end;
    }
    // Only one blank goes: "prog  -v" gives " -v".
    if (end < line.size() && isBlank(line[end])) ++end;
    return std::string(line.substr(end));
}

}  // namespace platform
