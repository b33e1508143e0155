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

// One message's texts in the forms the conditions compare with, made once per decision; the
// upper-cased forms and the joined header fields only when first asked for.
class FilterMessage {
public:
    explicit FilterMessage(const FilterInput& input) : input_(input) {}

    const FilterInput& input() const { return input_; }
    std::string_view subject(bool upper) { return pick(input_.subject, subjectUpper_, upper); }
    std::string_view from(bool upper) { return pick(input_.from, fromUpper_, upper); }
    std::string_view recipient(bool upper) { return pick(input_.recipient, recipientUpper_, upper); }
    std::string_view messageId(bool upper) { return pick(input_.messageId, messageIdUpper_, upper); }
    std::string_view references(bool upper) { return pick(input_.references, referencesUpper_, upper); }
    // The values of the header entries 1 to 128 that begin with name (any case), each the text
    // after its first ":" without leading blanks and followed by a byte 255, joined.
    std::string_view entryValues(const std::string& name, bool upper);
    std::string_view sizeDigits();
    // Days between today and the first "EDA:" entry (yyyymmdd right after the colon); 0 without.
    long long entryAge() const;

private:
    struct Joined {
        std::string name;
        std::string text;
        std::string upper;
    };
    std::string_view pick(std::string_view original, std::string& upperCache, bool upper);

    const FilterInput& input_;
    std::string subjectUpper_, fromUpper_, recipientUpper_, messageIdUpper_, referencesUpper_;
    std::vector<Joined> joined_;
    std::string sizeDigits_;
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
int evaluateRules(RuleWalk& walk, FilterMessage& message, EvaluationState& state, ConditionMatch& match,
                  std::string& error);

// The matcher of one pattern, compiled for this call: without regex a wildcard pattern
// (filter/Wildcard.h; with G whole words), the text upper-cased unless flags has C (the pattern is
// given in the case it compares with); with regex a regular expression (filter/Regex.h, without C
// regardless of case) searched in the text followed by CR LF; an invalid one never matches.
int wildcardMatch(std::string_view pattern, std::string_view text, int flags, bool regex);

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
long long daysFromCivil(int year, int month, int day);
