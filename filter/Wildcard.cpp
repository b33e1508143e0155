/*
 * Parses a wildcard pattern once into a list of steps and then checks texts against that list. The
 * constructor fills steps_ and endsWithStar_, and nothing changes them afterwards. matches walks
 * the steps in order while keeping a single position in the text. A literal step compares its
 * piece right at that position. A "?" step moves the position on by one byte. A searched step
 * jumps to the first place findPiece reports and never goes back to try a later one.
 */
#include "filter/Wildcard.h"

namespace {

constexpr char FieldEnd = '\xFF';

// A delimiter is byte 255, or any byte below "A" except a digit. So " ", "." and "@" count, while
// "_" (above "A") and "7" do not.
bool isDelimiter(char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte == 0xFF || (byte < 'A' && !(byte >= '0' && byte <= '9'));
}

std::size_t findPiece(std::string_view text, std::string_view piece, std::size_t from, bool wholeWord) {
    // Each next search starts one byte on, so overlapping occurrences are also tried. For example,
    // whole-word "AB" in "XAB AB" is rejected at 1 (preceded by "X") and accepted at 4.
    for (std::size_t at = text.find(piece, from); at != std::string_view::npos; at = text.find(piece, at + 1)) {
        if (!wholeWord)
            return at;
        std::size_t end = at + piece.size();
        if ((at == 0 || isDelimiter(text[at - 1])) && (end == text.size() || isDelimiter(text[end])))
            return at;
    }
    return std::string_view::npos;
}

}  // namespace

WildcardPattern::WildcardPattern(std::string_view pattern) {
    bool searching = false;
    std::size_t p = 0;
    while (p < pattern.size()) {
        if (pattern[p] == '*') {
            searching = true;
            ++p;
        } else if (pattern[p] == '?') {
            // A search still pending goes on to the piece after the "?".
            steps_.push_back({true, false, {}});
            ++p;
        } else {
            // A literal piece runs up to the next "*" or "?", so it is never empty.
            std::size_t end = pattern.find_first_of("*?", p);
            if (end == std::string_view::npos) end = pattern.size();
            steps_.push_back({false, searching, std::string(pattern.substr(p, end - p))});
            searching = false;
            p = end;
        }
    }
    // A trailing "*" leaves searching set with no step after it, so this flag is what lets the
    // text run on past the last step.
    endsWithStar_ = !pattern.empty() && pattern.back() == '*';
}

bool WildcardPattern::matches(std::string_view text, bool wholeWords) const {
    std::size_t at = 0;
    for (const Step& step : steps_) {
        if (step.anyOne) {
            if (at >= text.size())
                return false;
            ++at;
        } else if (step.searched) {
            std::size_t found = findPiece(text, step.piece, at, wholeWords);
            if (found == std::string_view::npos)
                return false;
            at = found + step.piece.size();
        } else {
            if (text.substr(at, step.piece.size()) != step.piece)
                return false;
            at += step.piece.size();
        }
    }
    // No step ever moves at past text.size(), so text[at] is only read when at is inside the text.
    return at == text.size() || endsWithStar_ || text[at] == FieldEnd;
}
