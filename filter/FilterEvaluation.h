// The walk over the rules for one message: the scope test, the conditions and the matcher. The
// workers use filter/Filter.h; this is the machinery under it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "filter/FilterRules.h"

// What the rules see of one message. recipient and from are in comment form ("a@b (Name)").
struct FilterInput {
    std::string_view recipient;      // mail: the envelope recipient; news: the board name
    std::string_view from;
    std::string_view subject;
    std::string_view messageId;
    std::string_view references;     // mail: always empty
    const std::vector<std::string>* entries = nullptr;   // decoded header lines; may be null
    std::uint32_t size = 0;          // what "BYTES@" and "LEN:" compare with
    long long today = 0;             // local date as days since 1970-01-01 ("DAYS@")
};

// Where the walk stands between two calls of evaluateRules for one message.
struct EvaluationState {
    int matched = 0;                 // the last call found a matching condition
    int flags = 0;                   // its line's option flags
    std::size_t rule = 1;            // rule to go on with
    std::size_t condition = 0;       // condition of that rule to go on with; 0: its scope is due
};

struct ConditionMatch {
    std::string reason;              // match part + "»" + result text
    std::string resultText;
};

// Goes on from state to the next matching condition. Returns 1, with state.matched telling whether
// one was found (then match holds its texts; else the state is back at the first rule). Returns 0
// when the walk met a failure (a malformed pattern, an unreadable filter file); error says which.
int evaluateRules(RuleWalk& walk, const FilterInput& input, EvaluationState& state, ConditionMatch& match,
                  std::string& error);

// The wildcard matcher. Without regex: "?" takes one byte, "*" (a run counts as one) searches the
// next literal piece from the current position and takes its first occurrence, without going back
// to a later one; the text must be used up, unless the pattern ends with "*" or the position
// reached holds a byte 255 (the end of one joined field value). Unless flags has C the text is
// upper-cased (the pattern is given in the case it compares with). With G a searched piece must
// stand as a whole word. With regex the pattern is a regular expression (filter/Regex.h, without
// C regardless of case) searched in the text followed by CR LF; an invalid one never matches.
int wildcardMatch(std::string_view pattern, std::string_view text, int flags, bool regex);

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
long long daysFromCivil(int year, int month, int day);
