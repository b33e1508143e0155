#include "filter/FilterEvaluation.h"

#include <cstdlib>

#include "core/Text.h"

namespace {

constexpr char FieldEnd = '\xFF';
constexpr std::size_t FieldTestEntries = 128;

bool isDelimiter(char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte == 0xFF || (byte < 'A' && !(byte >= '0' && byte <= '9'));
}

// The first occurrence of piece in text from `from` on; with wholeWord only one that has a
// delimiter (or an end of the text) on both sides.
std::size_t findPiece(std::string_view text, std::string_view piece, std::size_t from, bool wholeWord) {
    for (std::size_t at = text.find(piece, from); at != std::string_view::npos; at = text.find(piece, at + 1)) {
        if (!wholeWord)
            return at;
        bool startBounded = at == 0 || isDelimiter(text[at - 1]);
        std::size_t end = at + piece.size();
        bool endBounded = end == text.size() || isDelimiter(text[end]);
        if (startBounded && endBounded)
            return at;
    }
    return std::string_view::npos;
}

// The walk of the wildcard matcher over a text already in the case the pattern compares with.
bool matchWildcards(std::string_view pattern, std::string_view text, bool wholeWords) {
    std::size_t at = 0;       // position in the text
    std::size_t p = 0;        // position in the pattern
    bool searching = false;
    while (p < pattern.size()) {
        char c = pattern[p];
        if (c == '*') {
            searching = true;
            while (p < pattern.size() && pattern[p] == '*') ++p;
            continue;
        }
        if (c == '?') {
            if (at >= text.size())
                return false;
            ++at;
            ++p;
            continue;
        }
        std::size_t pieceEnd = pattern.find_first_of("*?", p);
        if (pieceEnd == std::string_view::npos) pieceEnd = pattern.size();
        std::string_view piece = pattern.substr(p, pieceEnd - p);
        if (searching) {
            std::size_t found = findPiece(text, piece, at, wholeWords);
            if (found == std::string_view::npos)
                return false;
            at = found + piece.size();
            searching = false;
        } else {
            if (text.substr(at, piece.size()) != piece)
                return false;
            at += piece.size();
        }
        p = pieceEnd;
    }
    return at == text.size() || pattern.back() == '*' || text[at] == FieldEnd;
}

bool regexSearch(const Regex& regex, std::string_view text) {
    std::string searched(text);
    searched += "\r\n";
    return regex.search(searched);
}

// The texts of one message in the forms the conditions compare with, made when first needed.
class MessageTexts {
public:
    explicit MessageTexts(const FilterInput& input) : input_(input) {}

    std::string_view subject(bool upper) { return pick(input_.subject, subjectUpper_, upper); }
    std::string_view from(bool upper) { return pick(input_.from, fromUpper_, upper); }
    std::string_view recipient(bool upper) { return pick(input_.recipient, recipientUpper_, upper); }

    // The values of the header entries 1 to 128 that begin with name, each after its first ":"
    // with leading blanks removed and followed by a byte 255, joined.
    std::string_view entryValues(const std::string& name, bool upper) {
        for (Joined& joined : joined_)
            if (joined.name == name)
                return upper ? joined.upper : joined.text;
        Joined joined{name, {}, {}};
        if (input_.entries) {
            std::size_t count = std::min(input_.entries->size(), FieldTestEntries);
            for (std::size_t i = 0; i < count; ++i) {
                const std::string& entry = (*input_.entries)[i];
                if (!startsWithNoCase(entry, name))
                    continue;
                std::size_t colon = entry.find(':');
                joined.text += colon == std::string::npos ? std::string() : trimLeadingBlanks(std::string_view(entry).substr(colon + 1));
                joined.text += FieldEnd;
            }
        }
        joined.upper = toUpper(joined.text);
        joined_.push_back(std::move(joined));
        return upper ? joined_.back().upper : joined_.back().text;
    }

    const std::string& sizeDigits() {
        if (sizeDigits_.empty()) sizeDigits_ = std::to_string(input_.size);
        return sizeDigits_;
    }

private:
    struct Joined {
        std::string name;
        std::string text;
        std::string upper;
    };
    std::string_view pick(std::string_view original, std::string& upperCache, bool upper) {
        if (!upper) return original;
        if (upperCache.size() != original.size()) upperCache = toUpper(original);
        return upperCache;
    }

    const FilterInput& input_;
    std::string subjectUpper_, fromUpper_, recipientUpper_;
    std::vector<Joined> joined_;
    std::string sizeDigits_;
};

std::size_t countOccurrences(std::string_view text, std::string_view needle) {
    if (needle.empty())
        return 0;
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

// The age in days of the first "EDA:" entry (yyyymmdd right after the colon); 0 without one.
long long entryAge(const FilterInput& input) {
    if (!input.entries)
        return 0;
    std::size_t count = std::min(input.entries->size(), FieldTestEntries);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& entry = (*input.entries)[i];
        if (!startsWithNoCase(entry, "EDA:"))
            continue;
        if (entry.size() < 12)
            return 0;
        int digits[8];
        for (int k = 0; k < 8; ++k) {
            char c = entry[4 + static_cast<std::size_t>(k)];
            if (c < '0' || c > '9') return 0;
            digits[k] = c - '0';
        }
        int year = digits[0] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3];
        int month = digits[4] * 10 + digits[5];
        int day = digits[6] * 10 + digits[7];
        return std::llabs(input.today - daysFromCivil(year, month, day));
    }
    return 0;
}

bool matchPattern(const SubCondition& part, const FilterInput& input, MessageTexts& texts) {
    const bool upper = !part.isRegex && (part.flags & filterflag::C) == 0;
    const bool wholeWords = (part.flags & filterflag::G) != 0;
    auto tryText = [&](std::string_view text) {
        return part.isRegex ? regexSearch(*part.regex, text) : matchWildcards(part.text, text, wholeWords);
    };
    if ((part.flags & filterflag::S) && tryText(texts.subject(upper))) return true;
    if ((part.flags & filterflag::N) && tryText(texts.from(upper))) return true;
    if ((part.flags & filterflag::B) && tryText(texts.recipient(upper))) return true;
    for (const FieldName& field : part.fields) {
        switch (field.kind) {
        case FieldKind::Recipient:
            if (tryText(texts.recipient(upper))) return true;
            break;
        case FieldKind::MessageId:
            if (tryText(upper ? toUpper(input.messageId) : std::string(input.messageId))) return true;
            break;
        case FieldKind::References:
            if (tryText(upper ? toUpper(input.references) : std::string(input.references))) return true;
            break;
        case FieldKind::Length:
            if (tryText(texts.sizeDigits())) return true;
            break;
        case FieldKind::HeaderEntries: {
            std::string_view values = texts.entryValues(field.name, upper);
            if (!values.empty() && tryText(values)) return true;
            break;
        }
        }
    }
    return false;
}

enum class PartResult { NoMatch, Match, LineMatches, Failed };

PartResult evaluatePart(const SubCondition& part, const FilterInput& input, MessageTexts& texts, std::string& error) {
    bool matched = false;
    switch (part.kind) {
    case SubCondition::Kind::Malformed:
        error = part.text;
        return PartResult::Failed;
    case SubCondition::Kind::KillAll:
        return PartResult::LineMatches;
    case SubCondition::Kind::Bytes:
        matched = part.number <= static_cast<long long>(input.size);
        break;
    case SubCondition::Kind::Days:
        matched = part.number <= entryAge(input);
        break;
    case SubCondition::Kind::Thread:
        // The thread file this test would consult is never kept, so it never matches.
        matched = false;
        break;
    case SubCondition::Kind::Times: {
        if (!part.hasComma) break;
        const bool upper = (part.flags & filterflag::C) == 0;
        std::size_t total = 0;
        if (part.flags & filterflag::S) total += countOccurrences(texts.subject(upper), part.text);
        if (part.flags & filterflag::N) total += countOccurrences(texts.from(upper), part.text);
        matched = static_cast<long long>(total) >= part.number;
        break;
    }
    case SubCondition::Kind::IsReply:
        matched = !input.references.empty();
        break;
    case SubCondition::Kind::Pattern:
        matched = matchPattern(part, input, texts);
        break;
    }
    if (part.flags & filterflag::X)
        matched = !matched;
    return matched ? PartResult::Match : PartResult::NoMatch;
}

bool scopeApplies(const FilterRule& rule, MessageTexts& texts) {
    bool anyMatches = false;
    std::string_view recipient = texts.recipient(true);
    for (const std::string& pattern : rule.scopePatterns) {
        if (matchWildcards(pattern, recipient, false)) {
            anyMatches = true;
            break;
        }
    }
    return anyMatches != rule.scopeHasAlle;
}

}  // namespace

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

int wildcardMatch(std::string_view pattern, std::string_view text, int flags, bool regex) {
    if (regex) {
        Regex compiled = Regex::compile(pattern, (flags & filterflag::C) == 0);
        return compiled.valid() && regexSearch(compiled, text) ? 1 : 0;
    }
    bool upper = (flags & filterflag::C) == 0;
    return matchWildcards(pattern, upper ? std::string_view(toUpper(text)) : text, (flags & filterflag::G) != 0) ? 1 : 0;
}

int evaluateRules(RuleWalk& walk, const FilterInput& input, EvaluationState& state, ConditionMatch& match,
                  std::string& error) {
    MessageTexts texts(input);
    state.matched = 0;
    while (true) {
        const FilterRule* rule = walk.rule(state.rule);
        if (!rule && walk.readFailed()) {
            error = "the filter file cannot be read";
            return 0;
        }
        if (!rule || rule->scope.empty()) {
            state = EvaluationState{};
            return 1;
        }
        if (state.condition == 0 && !scopeApplies(*rule, texts)) {
            ++state.rule;
            continue;
        }
        bool ruleEnded = false;
        for (std::size_t index = state.condition == 0 ? 0 : state.condition - 1;
             index < rule->conditions.size() && !ruleEnded; ++index) {
            const ConditionLine& line = rule->conditions[index];
            if (line.parts.empty()) {
                ruleEnded = true;
                break;
            }
            bool allMatch = true;
            for (const SubCondition& part : line.parts) {
                PartResult result = evaluatePart(part, input, texts, error);
                if (result == PartResult::Failed) {
                    error = "rule at line " + std::to_string(rule->lineNumber) + ", condition \"" + line.matchPart
                            + "\": " + error;
                    return 0;
                }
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
