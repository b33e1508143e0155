#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "filter/Regex.h"

namespace {

struct SearchCase {
    const char* pattern;
    const char* text;
    bool ignoreCase;
    bool found;
};

TEST(Regex, Searches) {
    const SearchCase cases[] = {
        {"abc", "xxabcxx", false, true},
        {"abc", "xxABCxx", false, false},
        {"abc", "xxABCxx", true, true},
        {"^abc", "xabc", false, false},
        {"^abc", "x\nabc", false, true},                  // after a line break
        {"^abc", "x\xFF" "abc", false, true},             // after a field end
        {"abc$", "abc\r\n", false, true},
        {"abc$", "abcd", false, false},
        {"a.c", "a\nc", false, false},                    // "." stops at line breaks
        {"a.c", "a\xE9" "c", false, true},                // any other byte, code page 437 included
        {"colou?r", "color", false, true},
        {"(ab)+c", "ababc", false, true},
        {"(?:ab){2}c", "abc", false, false},
        {"a{2,3}", "caab", false, true},
        {"^a{2,3}$", "aaaa", false, false},
        {"a{2,}b", "aaaab", false, true},
        {"a{,2}", "a{,2}", false, true},                  // no count: the braces are literal
        {"cat|dog", "hotdog", false, true},
        {"[a-c]+x", "zzbcax", false, true},
        {"[^a-c]x", "ax", false, false},
        {"[]a]", "]", false, true},
        {"[a\\-z]", "-", false, true},
        {"\\d{3}-\\d{4}", "call 555-1234", false, true},
        {"\\w+@\\w+\\.org", "mail me: ann@example.org", false, true},
        {"\\s\\S", "a b", false, true},
        {"\\bcat\\b", "concatenate", false, false},
        {"\\bcat\\b", "a cat.", false, true},
        {"\\Bcat", "concat", false, true},
        {"\\x41\\.", "A.", false, true},
        {"\\$\\(\\)\\*", "$()*", false, true},
        {"[[:alpha:]]", ":]", false, true},                // no named classes: a set of bytes, then "]"
        {"a*?b", "aab", false, true},                     // lazy forms are accepted
        {"(a*)*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaac", false, false},
        {"^(a+)+$", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", false, false},
        {"(x+x+)+y", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", false, false},
        {"", "anything", false, true},
    };
    for (const SearchCase& row : cases) {
        SCOPED_TRACE(std::string(row.pattern) + " in " + row.text);
        Regex regex = Regex::compile(row.pattern, row.ignoreCase);
        ASSERT_TRUE(regex.valid()) << regex.error();
        EXPECT_EQ(regex.search(row.text), row.found);
    }
}

TEST(Regex, RefusesWhatItCannotDoWithAReason) {
    const char* const refused[] = {
        "(abc",        // unclosed group
        "abc)",        // unmatched
        "*a",          // nothing to repeat
        "a{3,2}",      // count out of order
        "a{1001}",     // count above the limit
        "(a{1000}){1000}",   // program too large
        "(a)\\1",      // back-references need backtracking
        "(?=a)",       // look-ahead
        "[abc",        // unclosed set
        "[z-a]",       // range out of order
        "abc\\",       // trailing backslash
        "\\xZZ",
        "^*",
    };
    const std::string stackedRepeats = "a" + std::string(5000, '*');
    const std::string deepGroups = std::string(300, '(') + "a" + std::string(300, ')');
    std::vector<std::string> patterns(std::begin(refused), std::end(refused));
    patterns.push_back(stackedRepeats);
    patterns.push_back(deepGroups);
    for (const std::string& pattern : patterns) {
        SCOPED_TRACE(pattern.substr(0, 40));
        Regex regex = Regex::compile(pattern, false);
        EXPECT_FALSE(regex.valid());
        EXPECT_FALSE(regex.error().empty());
        EXPECT_FALSE(regex.search("abc"));
    }
}

TEST(Regex, HostileTextOnAHostilePatternStaysLinear) {
    // A backtracking matcher needs about 2^n steps here; this one about n x program size.
    Regex regex = Regex::compile("^(a|a)*(a|aa)*(a?){30}a{30}$", false);
    ASSERT_TRUE(regex.valid()) << regex.error();
    std::string text(20000, 'a');
    text += '!';
    EXPECT_FALSE(regex.search(text));
    EXPECT_TRUE(regex.search(std::string(20000, 'a')));
}

}  // namespace
