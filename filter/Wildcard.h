// The filter's wildcard patterns, split once into their steps so that a match only compares.
//
// "?" takes any one byte. "*" (a run counts as one) makes the next literal piece a search from the
// current position on, and the first occurrence is taken: there is no going back to a later one,
// so "A*B" does not match "AXBYB". A match must use up the text, unless the pattern ends with "*"
// or the position reached holds a byte 255 (the end of one value of a joined header field). With
// whole words, a searched piece counts only where a delimiter (a byte below "A" that is no digit,
// or a byte 255) or an end of the text stands on both its sides.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class WildcardPattern {
public:
    WildcardPattern() = default;
    // The pattern in the case it compares with (the caller upper-cases both sides or neither).
    explicit WildcardPattern(std::string_view pattern);

    bool matches(std::string_view text, bool wholeWords) const;

private:
    struct Step {
        bool anyOne = false;     // "?"; otherwise a literal piece
        bool searched = false;   // the piece follows a "*"
        std::string piece;
    };
    std::vector<Step> steps_;
    bool endsWithStar_ = false;
};
