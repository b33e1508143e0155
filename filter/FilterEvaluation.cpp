/*
 * Decides which rule condition matches one message. evaluateRules walks the rules a RuleWalk hands
 * out, tests each rule's scope against the recipient with scopeApplies, and then checks its
 * condition lines in order; in a line every sub-condition must hold (evaluatePart, with
 * matchPattern for quoted patterns). FilterMessage supplies the compared texts, building the
 * upper-cased forms and the joined header entries only when first asked and caching them for the
 * rest of the decision. The walk position is kept in EvaluationState, so calling evaluateRules
 * again resumes after a match with the next condition.
 */
#include "filter/FilterEvaluation.h"

#include <cstdlib>

#include "core/Text.h"

namespace {

// Appended after every header value that entryValues joins; an entry without a colon contributes
// this byte alone.
constexpr char FieldEnd = '\xFF';
// Only the first 128 decoded header entries are looked at by entryValues and entryAge; later
// entries never match.
constexpr std::size_t FieldTestEntries = 128;
// Appended to every text a regular expression searches.
constexpr std::string_view LineEnd = "\r\n";

// Counts non-overlapping occurrences, because each search resumes after the end of the last hit:
// "aa" occurs twice in "aaaa", not three times. An empty needle counts 0.
std::size_t countOccurrences(std::string_view text, std::string_view needle) {
    if (needle.empty())
        return 0;
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

// True when the pattern hits any selected text: the subject with S, the from value with N, the
// recipient with B, then each named field in list order; the first hit ends the search. Wildcard
// patterns compare with upper-cased texts unless C, because the pattern was upper-cased at compile
// time; regular expressions always see the original text.
bool matchPattern(const SubCondition& part, FilterMessage& message) {
    const bool upper = !part.isRegex && (part.flags & filterflag::C) == 0;
    const bool wholeWords = (part.flags & filterflag::G) != 0;
    auto tryText = [&](std::string_view text) {
        return part.isRegex ? part.regex->search(text, LineEnd) : part.wildcard.matches(text, wholeWords);
    };
    if ((part.flags & filterflag::S) && tryText(message.subject(upper))) return true;
    if ((part.flags & filterflag::N) && tryText(message.from(upper))) return true;
    if ((part.flags & filterflag::B) && tryText(message.recipient(upper))) return true;
    for (const FieldName& field : part.fields) {
        std::string_view text;
        switch (field.kind) {
        case FieldKind::Recipient: text = message.recipient(upper); break;
        case FieldKind::MessageId: text = message.messageId(upper); break;
        case FieldKind::References: text = message.references(upper); break;
        // LEN: compares the pattern with the decimal digits of the size, e.g. a size of 4096 is
        // the text "4096".
        case FieldKind::Length: text = message.sizeDigits(); break;
        case FieldKind::HeaderEntries:
            text = message.entryValues(field.name, upper);
            // An empty join means no entry began with the name, since every matching entry adds at
            // least the end byte.
            if (text.empty()) continue;   // no such header line
            break;
        }
        if (tryText(text)) return true;
    }
    return false;
}

// LineMatches ends the test of a condition line at once as matched, skipping its remaining parts.
enum class PartResult { NoMatch, Match, LineMatches, Failed };

// X inverts only Match and NoMatch, so a KILLALL piece is never negated and a failure stays a
// failure. A malformed part carries its compile error in text, which is handed out through error.
PartResult evaluatePart(const SubCondition& part, FilterMessage& message, std::string& error) {
    const FilterInput& input = message.input();
    bool matched = false;
    switch (part.kind) {
    case SubCondition::Kind::Malformed:
        error = part.text;
        return PartResult::Failed;
    case SubCondition::Kind::KillAll:
        return PartResult::LineMatches;
    case SubCondition::Kind::Bytes:
        // BYTES@5000 matches a size of 5000 or more.
        matched = part.number <= static_cast<long long>(input.size);
        break;
    case SubCondition::Kind::Days:
        // Holds when the EDA date is at least number days away; without a usable EDA entry the age
        // is 0, so only a number of 0 or less matches.
        matched = part.number <= message.entryAge();
        break;
    case SubCondition::Kind::Thread:
        // The thread file this test would consult is never kept, so it never matches.
        matched = false;
        break;
    case SubCondition::Kind::Times: {
        // Without a comma there is no text to count, and the test fails before X is applied.
        if (!part.hasComma) break;
        // part.text was upper-cased at compile time unless C, so both sides are in the same case.
        const bool upper = (part.flags & filterflag::C) == 0;
        std::size_t total = 0;
        if (part.flags & filterflag::S) total += countOccurrences(message.subject(upper), part.text);
        if (part.flags & filterflag::N) total += countOccurrences(message.from(upper), part.text);
        matched = static_cast<long long>(total) >= part.number;
        break;
    }
    case SubCondition::Kind::IsReply:
        matched = !input.references.empty();
        break;
    case SubCondition::Kind::Pattern:
        matched = matchPattern(part, message);
        break;
    }
    if (part.flags & filterflag::X)
        matched = !matched;
    return matched ? PartResult::Match : PartResult::NoMatch;
}

// Without ALLE the rule applies only when a scope pattern matches the upper-cased recipient; with
// ALLE the patterns become exceptions, so "ALLE FOO*" applies to every recipient except those
// matching FOO*.
bool scopeApplies(const FilterRule& rule, FilterMessage& message) {
    bool anyMatches = false;
    std::string_view recipient = message.recipient(true);
    for (const WildcardPattern& pattern : rule.scopePatterns) {
        if (pattern.matches(recipient, false)) {
            anyMatches = true;
            break;
        }
    }
    return anyMatches != rule.scopeHasAlle;
}

}  // namespace

std::string_view FilterMessage::pick(std::string_view original, std::string& upperCache, bool upper) {
    if (!upper) return original;
    // The cache counts as filled once its size equals the original's; for an empty original the
    // empty cache is returned, which is the same text.
    if (upperCache.size() != original.size()) upperCache = toUpper(original);
    return upperCache;
}

std::string_view FilterMessage::entryValues(const std::string& name, bool upper) {
    // Each header name is joined only once per message; later calls return the cached text.
    for (const Joined& joined : joined_)
        if (joined.name == name)
            return upper ? joined.upper : joined.text;
    Joined joined{name, {}, {}};
    if (input_.entries) {
        std::size_t count = std::min(input_.entries->size(), FieldTestEntries);
        for (std::size_t i = 0; i < count; ++i) {
            std::string_view entry = (*input_.entries)[i];
            // A prefix test, so a name without its colon, such as "X-SPAM", also takes entries
            // like "X-SPAM-LEVEL:".
            if (!startsWithNoCase(entry, name))
                continue;
            std::size_t colon = entry.find(':');
            if (colon != std::string_view::npos)
                joined.text += trimLeadingBlanks(entry.substr(colon + 1));
            joined.text += FieldEnd;
        }
    }
    joined.upper = toUpper(joined.text);
    joined_.push_back(std::move(joined));
    return upper ? joined_.back().upper : joined_.back().text;
}

std::string_view FilterMessage::sizeDigits() {
    // to_string never yields an empty text, so emptiness means the digits are not built yet.
    if (sizeDigits_.empty()) sizeDigits_ = std::to_string(input_.size);
    return sizeDigits_;
}

long long FilterMessage::entryAge() const {
    if (!input_.entries)
        return 0;
    std::size_t count = std::min(input_.entries->size(), FieldTestEntries);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& entry = (*input_.entries)[i];
        if (!startsWithNoCase(entry, "EDA:"))
            continue;
        // Fewer than eight characters after "EDA:" or any non-digit among them gives age 0; later
        // EDA entries are not tried.
        if (entry.size() < 12)
            return 0;
        int digits[8];
        for (std::size_t k = 0; k < 8; ++k) {
            char c = entry[4 + k];
            if (c < '0' || c > '9') return 0;
            digits[k] = c - '0';
        }
        int year = digits[0] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3];
        int month = digits[4] * 10 + digits[5];
        int day = digits[6] * 10 + digits[7];
        // llabs makes a date in the future count as far away as one in the past.
        return std::llabs(input_.today - daysFromCivil(year, month, day));
    }
    return 0;
}

long long daysFromCivil(int year, int month, int day) {
    // Howard Hinnant's days_from_civil.
    long long y = year - (month <= 2 ? 1 : 0);
    long long era = (y >= 0 ? y : y - 399) / 400;
    long long yearOfEra = y - era * 400;
    long long monthIndex = month > 2 ? month - 3 : month + 9;
    long long dayOfYear = (153 * monthIndex + 2) / 5 + day - 1;
    long long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// Compiles its pattern on every call, unlike the parts evaluatePart uses; the wildcard text is
// upper-cased here, the pattern is not.
int wildcardMatch(std::string_view pattern, std::string_view text, int flags, bool regex) {
    if (regex) {
        Regex compiled = Regex::compile(pattern, (flags & filterflag::C) == 0);
        return compiled.search(text, LineEnd) ? 1 : 0;
    }
    bool upper = (flags & filterflag::C) == 0;
    WildcardPattern compiled(pattern);
    return compiled.matches(upper ? toUpper(text) : std::string(text), (flags & filterflag::G) != 0) ? 1 : 0;
}

// Starts at state.rule and, for a resumed rule, at condition state.condition - 1; the scope is
// tested only when state.condition is 0. A match returns with state pointing past it; the end of
// the rules or a rule with an empty scope resets state to the first rule and reports no match.
int evaluateRules(RuleWalk& walk, FilterMessage& message, EvaluationState& state, ConditionMatch& match,
                  std::string& error) {
    // Cleared first so that every return except a match leaves matched at 0.
    state.matched = 0;
    while (true) {
        const FilterRule* rule = walk.rule(state.rule);
        if (!rule && walk.readFailed()) {
            error = "the filter file cannot be read";
            return 0;
        }
        // A "---" line with nothing after it ends the walk just as the end of the rules does.
        if (!rule || rule->scope.empty()) {
            state = EvaluationState{};
            return 1;
        }
        if (state.condition == 0 && !scopeApplies(*rule, message)) {
            ++state.rule;
            continue;
        }
        bool ruleEnded = false;
        for (std::size_t index = state.condition == 0 ? 0 : state.condition - 1;
             index < rule->conditions.size() && !ruleEnded; ++index) {
            const ConditionLine& line = rule->conditions[index];
            // A condition line without a match part, i.e. one starting with the result separator,
            // ends the rule's conditions.
            if (line.parts.empty()) {
                ruleEnded = true;
                break;
            }
            bool allMatch = true;
            for (const SubCondition& part : line.parts) {
                PartResult result = evaluatePart(part, message, error);
                if (result == PartResult::Failed) {
                    error = "rule at line " + std::to_string(rule->lineNumber) + ", condition \"" + line.matchPart
                            + "\": " + error;
                    return 0;
                }
                // A KILLALL piece accepts the line regardless of the parts after it.
                if (result == PartResult::LineMatches) break;
                if (result == PartResult::NoMatch) {
                    allMatch = false;
                    break;
                }
            }
            if (allMatch) {
                match.reason = line.matchPart + "\xAF" + line.resultText;
                match.resultText = line.resultText;
                state.matched = 1;
                state.flags = line.flags;
                // Condition numbers of the state count from 1; the next one is index + 2.
                state.condition = index + 2;
                return 1;
            }
        }
        ++state.rule;
        state.condition = 0;
    }
}
