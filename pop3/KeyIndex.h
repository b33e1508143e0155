// Membership in a base text of CR LF separated entries ("does this key occur anywhere in the
// text?") without scanning the whole text for every message of a large mailbox.
//
// A key holds no CR or LF, so it can only occur inside one line of the text. A line of the usual
// form "<...>" (one "<" at its start, one ">" at its end, none in between) contains a key of that
// same form only by being equal to it; such lines are answered by a hash set. Every other line (the
// front entry cut by the size limit, hand edits) is searched, and so is the whole text for a key of
// any other form: the answers are exactly those of a substring search.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

class KeyIndex {
public:
    // Indexes text and appends to it from then on; text must outlive the index.
    explicit KeyIndex(std::string& text);

    bool contains(std::string_view key) const;
    // Appends key + CR LF to the text.
    void add(std::string_view key);

private:
    void rebuild();
    void indexLine(std::string_view line);

    // Looked up by string_view without building a string for every key.
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    std::string& text_;
    std::unordered_set<std::string, TextHash, std::equal_to<>> bracketedLines_;
    std::vector<std::string> otherLines_;
};
