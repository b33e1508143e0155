// Regular-expression search for the filter's "REGEXPR" conditions. The texts searched are written
// by whoever sends the mail, so the search must not be one that a crafted text can make run away:
// the pattern is compiled into an automaton that is simulated over all its states at once (a Pike
// machine), so a search costs at most (text length x program size) steps, whatever the pattern,
// and uses no recursion over the text. There are no back-references, the one feature that needs
// backtracking.
//
// Syntax (a subset of the usual extended syntax, byte-wise over code page 437 texts):
//   literal bytes, "." (any byte but LF), "[...]" and "[^...]" with ranges and the escapes below,
//   "\d \D \w \W \s \S", "\t \n \r \f \v", "\xHH", "\" before any other punctuation for itself,
//   "^" (start, or after LF or a byte 255) and "$" (end, or before CR, LF or a byte 255),
//   "\b" and "\B" (word boundary or not), groups "(...)" and "(?:...)", alternation "|",
//   "*", "+", "?", "{n}", "{n,}", "{n,m}" (a "?" after a repeat, the lazy form, is accepted: only
//   whether there is a match counts).
// Anything else is refused at compile time with a reason, as is a pattern whose program would
// exceed MaxProgramSize instructions (so "(a{1000}){1000}" cannot exhaust memory).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class Regex {
public:
    static constexpr std::size_t MaxProgramSize = 20000;

    // ignoreCase folds the ASCII letters on both sides.
    static Regex compile(std::string_view pattern, bool ignoreCase);

    Regex();
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    // Empty when the pattern compiled; otherwise why it did not.
    const std::string& error() const { return error_; }
    bool valid() const { return error_.empty() && program_ != nullptr; }

    // Whether the pattern matches anywhere in text followed by suffix (searched as one text, so
    // that a caller need not copy the text to append to it). False for an invalid pattern.
    bool search(std::string_view text, std::string_view suffix = {}) const;

    std::size_t programSize() const;

private:
    struct Program;
    std::unique_ptr<Program> program_;
    std::string error_;
};
