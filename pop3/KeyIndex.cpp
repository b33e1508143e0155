/*
 * Answers substring membership in a CR LF base text by splitting it into lines once: lines of the
 * "<...>" form go into a hash set, and all other lines into a list that is searched. add appends
 * to the shared text and extends or rebuilds the index.
 */
#include "pop3/KeyIndex.h"

namespace {

// Only the last character may be "<" or ">" after the first; "<a>" and "<>" pass, while "<a<b>"
// and "a>" fail.
bool isBracketed(std::string_view text) {
    return text.size() >= 2 && text.front() == '<' && text.back() == '>'
           && text.find_first_of("<>", 1) == text.size() - 1;
}

bool hasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

KeyIndex::KeyIndex(std::string& text) : text_(text) {
    rebuild();
}

void KeyIndex::rebuild() {
    bracketedLines_.clear();
    otherLines_.clear();
    std::string_view text(text_);
    std::size_t start = 0;
    // CR and LF each end a line, so CR LF leaves an empty piece between them, which end > start
    // skips.
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos)
            end = text.size();
        if (end > start)
            indexLine(text.substr(start, end - start));
        start = end + 1;
    }
}

void KeyIndex::indexLine(std::string_view line) {
    if (isBracketed(line))
        bracketedLines_.emplace(line);
    else
        otherLines_.emplace_back(line);
}

bool KeyIndex::contains(std::string_view key) const {
    // The common case of a run: no requests, no kept mail.
    if (text_.empty())
        return key.empty();
    // A key of another form may lie across or inside any text, so it gets the plain substring
    // search.
    if (!isBracketed(key) || hasLineBreak(key))
        return text_.find(key) != std::string::npos;
    if (bracketedLines_.find(key) != bracketedLines_.end())
        return true;
    // A bracketed key can still occur inside an unbracketed line, such as a cut or hand-edited
    // one.
    for (const std::string& line : otherLines_) {
        if (line.find(key) != std::string::npos)
            return true;
    }
    return false;
}

void KeyIndex::add(std::string_view key) {
    // A text that does not end with a line break (edited by hand) joins its last line with the key.
    bool joinsLastLine = !text_.empty() && text_.back() != '\n' && text_.back() != '\r';
    text_ += key;
    text_ += "\r\n";
    if (joinsLastLine || hasLineBreak(key))
        rebuild();
    else if (!key.empty())
        indexLine(key);
}
