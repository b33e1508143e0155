/*
 * Turns the filter file into compiled rules and hands them out one at a time. loadFilterFile reads
 * the file twice: countRules sizes it, then RuleParser, fed by LineReader, builds a FilterRule for
 * each "---" line from the condition lines after it, each compiled by compileConditionLine into
 * SubConditions. When rules times longest rule exceeds memoryEntries the rules are not kept; the
 * file stays open and RuleWalk parses it again on each walk while holding the agent's filterMutex.
 * In memory mode RuleWalk indexes the stored vector and takes no lock.
 */
#include "filter/FilterRules.h"

#include <algorithm>
#include <optional>

#include "core/AgentState.h"
#include "core/Log.h"
#include "core/Text.h"

namespace {

// Marks the start of an option word in a condition line.
constexpr char Omega = '\xEA';
// Separates a condition's match part from its result text; only the first one on a line counts.
constexpr char RightGuillemet = '\xAF';
constexpr std::string_view OmegaRun = "\xEA\xEA\xEA";
constexpr std::string_view BlockRun = "\xFE\xFE\xFE";
// Written into the caller's file name whenever loading fails or finds no rule.
constexpr std::string_view FailedName = "FEHLER!!!";

// The rest of a rule line after the three dashes is the rule's scope.
bool isRuleLine(std::string_view line) { return line.substr(0, 3) == "---"; }
// The parser skips these lines even inside a rule.
bool isReportLine(std::string_view line) { return line.substr(0, 3) == "+++"; }

bool isComment(std::string_view text) {
    return (!text.empty() && text.front() == '\'') || text.substr(0, 3) == BlockRun || text.substr(0, 3) == OmegaRun;
}

// Position of the first `wanted` that stands outside double quotes, or npos.
std::size_t findOutsideQuotes(std::string_view text, char wanted, std::size_t from = 0) {
    // Quotes before from still toggle the state, so a later position is judged by all quotes from
    // the start: in "a;b";c with from 0 the semicolon at index 5 is found and the quoted one at
    // index 2 skipped.
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"')
            quoted = !quoted;
        else if (!quoted && i >= from && text[i] == wanted)
            return i;
    }
    return std::string_view::npos;
}

// From "Ω" to the first blank (or, for the line's word, ";") outside double quotes.
std::string_view optionWordAt(std::string_view text, std::size_t omega, bool stopAtSemicolon) {
    bool quoted = false;
    std::size_t end = omega + 1;
    for (; end < text.size(); ++end) {
        char c = text[end];
        if (c == '"')
            quoted = !quoted;
        else if (!quoted && (c == ' ' || (stopAtSemicolon && c == ';')))
            break;
    }
    // The returned word includes the omega byte itself; callers drop it with substr(1).
    return text.substr(omega, end - omega);
}

// The pieces of a match part between ";" signs outside double quotes.
std::vector<std::string_view> splitPieces(std::string_view matchPart) {
    // Always yields at least one piece: a text without a semicolon outside quotes is returned
    // whole, and "a;" gives "a" and an empty piece.
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        std::size_t semicolon = findOutsideQuotes(matchPart, ';', start);
        if (semicolon == std::string_view::npos) {
            pieces.push_back(matchPart.substr(start));
            return pieces;
        }
        pieces.push_back(matchPart.substr(start, semicolon - start));
        start = semicolon + 1;
    }
}

// Short and long names map to the same field, e.g. "EMP:" and "TO:"; any other name is looked up
// in the header entries.
FieldKind fieldKindOf(std::string_view name) {
    if (name == "EMP:" || name == "TO:") return FieldKind::Recipient;
    if (name == "MID:" || name == "MESSAGE-ID:") return FieldKind::MessageId;
    if (name == "BEZ:" || name == "REFERENCES:") return FieldKind::References;
    if (name == "LEN:") return FieldKind::Length;
    return FieldKind::HeaderEntries;
}

// Cuts after every colon: "FROM: X-MAILER:" gives "FROM:" and "X-MAILER:"; a last name without
// colon is kept without one, and a lone ":" is dropped.
std::vector<FieldName> fieldNames(std::string_view list) {
    std::vector<FieldName> names;
    std::size_t start = 0;
    while (start < list.size()) {
        std::size_t colon = list.find(':', start);
        std::size_t end = colon == std::string_view::npos ? list.size() : colon + 1;
        std::string name = toUpper(trimBlanks(list.substr(start, end - start)));
        if (!name.empty() && name != ":")
            names.push_back({name, fieldKindOf(name)});
        start = end;
    }
    return names;
}

SubCondition malformed(std::string reason) {
    SubCondition part;
    part.kind = SubCondition::Kind::Malformed;
    part.text = std::move(reason);
    return part;
}

// Tries in this order: a keyword test when the piece has an at sign, KILLALL, ISREPLY, then a
// quoted pattern; the first that applies decides the kind. Keywords are searched in the whole
// upper-cased piece, option word included.
SubCondition compileSubCondition(std::string_view piece) {
    SubCondition part;
    std::size_t omega = findOutsideQuotes(piece, Omega);
    std::string fieldList;
    // The quoted part of the option word becomes the field list, e.g. Ω"FROM:" sends the pattern
    // to the From header entries.
    part.flags = omega == std::string_view::npos
                     ? filterflag::Default
                     : optionFlags(optionWordAt(piece, omega, false).substr(1), &fieldList);
    part.fields = fieldNames(fieldList);
    // The match text is what stands before the option word: the pattern's quotes, the keywords.
    std::string_view matchText = piece.substr(0, omega);
    std::string upper = toUpper(piece);
    const bool caseSensitive = (part.flags & filterflag::C) != 0;

    static constexpr std::pair<std::string_view, SubCondition::Kind> keywords[] = {
        {"BYTES@", SubCondition::Kind::Bytes},
        {"DAYS@", SubCondition::Kind::Days},
        {"THREAD@", SubCondition::Kind::Thread},
        {"TIMES@", SubCondition::Kind::Times},
    };
    // Only a keyword makes a keyword test: a pattern with an at sign (an address, the most common
    // pattern of all) stays a pattern.
    if (upper.find('@') != std::string::npos) {
        for (const auto& [keyword, kind] : keywords) {
            // Keywords are tried in table order, so a piece containing both BYTES@ and DAYS@
            // becomes a Bytes test.
            std::size_t at = upper.find(keyword);
            if (at == std::string::npos)
                continue;
            part.kind = kind;
            std::string_view after = std::string_view(upper).substr(at + keyword.size());
            part.number = leadingNumber(after);
            if (kind == SubCondition::Kind::Times) {
                // Example: TIMES@3,"buy" without C gives number 3 and text BUY; the test then
                // needs three hits in the selected texts.
                std::size_t comma = matchText.find(',', std::min(at + keyword.size(), matchText.size()));
                part.hasComma = comma != std::string_view::npos;
                if (part.hasComma) {
                    std::string counted = trimBlanks(matchText.substr(comma + 1));
                    if (counted.size() >= 2 && counted.front() == '"' && counted.back() == '"')
                        counted = counted.substr(1, counted.size() - 2);
                    part.text = caseSensitive ? counted : toUpper(counted);
                }
            }
            return part;
        }
    }
    if (upper.find("KILLALL") != std::string::npos) {
        part.kind = SubCondition::Kind::KillAll;
        return part;
    }
    if (upper.find("ISREPLY") != std::string::npos) {
        part.kind = SubCondition::Kind::IsReply;
        return part;
    }

    // The first two quotes of the match text delimit the pattern; anything after the closing quote
    // is ignored.
    std::size_t open = matchText.find('"');
    std::size_t close = open == std::string_view::npos ? open : matchText.find('"', open + 1);
    if (close == std::string_view::npos)
        return malformed("no pattern in double quotes");
    std::string_view pattern = matchText.substr(open + 1, close - open - 1);
    // Only a match text that starts with REGEXPR after blanks, in any case, makes a regular
    // expression.
    part.isRegex = trimLeadingBlanks(upper).rfind("REGEXPR", 0) == 0;
    if (part.isRegex) {
        // Upper-casing a regular expression would change its escapes ("\d" to "\D"); without C
        // it is matched regardless of case instead, which is what the upper-casing is for.
        auto regex = std::make_shared<Regex>(Regex::compile(pattern, !caseSensitive));
        if (!regex->valid())
            return malformed("bad regular expression: " + regex->error());
        part.regex = std::move(regex);
    } else {
        // Upper-cased unless C, to fit the upper-cased texts matchPattern compares it with.
        part.wildcard = WildcardPattern(caseSensitive ? std::string(pattern) : toUpper(pattern));
    }
    return part;
}

}  // namespace

// Letters count in either case; text inside quotes goes to fieldList instead, and unknown
// characters are ignored. With none of V, B, N, S and no quoted field list, S is added; with none
// of E, K, M, H, D, P, F, + and -, M is added. Example: "n" gives N + M; "C" gives C + S + M.
int optionFlags(std::string_view optionWord, std::string* fieldList) {
    int flags = 0;
    bool kindGiven = false;   // V, B, N or S
    bool scopeGiven = false;
    bool quoted = false;
    bool quotedValue = false;
    for (char c : optionWord) {
        if (c == '"') {
            quoted = !quoted;
            quotedValue = true;
            continue;
        }
        if (quoted) {
            if (fieldList) *fieldList += c;
            continue;
        }
        int value = 0;
        bool kind = false, scope = false;
        switch (c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c) {
        case 'V': value = filterflag::V; kind = true; break;
        case 'C': value = filterflag::C; break;
        case 'G': value = filterflag::G; break;
        case 'Y': value = filterflag::Y; break;
        case 'B': value = filterflag::B; kind = true; break;
        case 'E': value = filterflag::E; scope = true; break;
        case 'I': value = filterflag::I; break;
        case 'N': value = filterflag::N; kind = true; break;
        case 'S': value = filterflag::S; kind = true; break;
        case 'R': value = filterflag::R; break;
        case 'K': value = filterflag::K; scope = true; break;
        case 'L': value = filterflag::L; break;
        case 'M': value = filterflag::M; scope = true; break;
        case 'X': value = filterflag::X; break;
        case 'Q': value = filterflag::Q; break;
        case 'H': value = filterflag::H; scope = true; break;
        case 'D': value = filterflag::D; scope = true; break;
        case 'P': value = filterflag::P; scope = true; break;
        case 'F': value = filterflag::F; scope = true; break;
        case '+': value = filterflag::Plus; scope = true; break;
        case '-': value = filterflag::Minus; scope = true; break;
        default: break;
        }
        flags += value;
        kindGiven = kindGiven || kind;
        scopeGiven = scopeGiven || scope;
    }
    if (!kindGiven && !quotedValue)
        flags += filterflag::S;
    if (!scopeGiven)
        flags += filterflag::M;
    return flags;
}

// Splits at the first guillemet, then cuts the match part into pieces at semicolons outside
// quotes, one SubCondition each. The first option word outside quotes is the line's; each piece
// without its own omega gets it appended, so in "x";"y"ΩN the piece "x" is compiled as "x"ΩN.
ConditionLine compileConditionLine(const std::string& storedLine) {
    ConditionLine line;
    std::size_t guillemet = storedLine.find(RightGuillemet);
    line.matchPart = storedLine.substr(0, guillemet);
    if (guillemet != std::string::npos)
        line.resultText = storedLine.substr(guillemet + 1);
    // An empty match part leaves parts empty, which evaluateRules takes as the end of the rule's
    // conditions.
    if (line.matchPart.empty())
        return line;

    std::string_view matchPart = line.matchPart;
    std::size_t omega = findOutsideQuotes(matchPart, Omega);
    std::string_view lineOption = omega == std::string_view::npos ? std::string_view()
                                                                  : optionWordAt(matchPart, omega, true);
    // The line's flags, handed out in the walk state after a match, come from the first option
    // word only.
    line.flags = lineOption.empty() ? filterflag::Default : optionFlags(lineOption.substr(1));
    for (std::string_view piece : splitPieces(matchPart)) {
        if (findOutsideQuotes(piece, Omega) == std::string_view::npos && !lineOption.empty())
            line.parts.push_back(compileSubCondition(std::string(piece) + std::string(lineOption)));
        else
            line.parts.push_back(compileSubCondition(piece));
    }
    return line;
}

// The scope is upper-cased; "ALLE" in any case sets scopeHasAlle, every other word becomes a
// wildcard pattern against the upper-cased recipient, e.g. "alle spam*" gives ALLE and SPAM*.
FilterRule ruleWithScope(std::string_view scopeText, std::size_t lineNumber) {
    FilterRule rule;
    rule.scope = toUpper(trimBlanks(scopeText));
    rule.lineNumber = lineNumber;
    for (const std::string& word : blankFields(rule.scope)) {
        if (word == "ALLE")
            rule.scopeHasAlle = true;
        else
            rule.scopePatterns.emplace_back(word);
    }
    return rule;
}

namespace {

// Lines of an open file, read in blocks: LF ends a line, a CR before it is dropped.
class LineReader {
public:
    explicit LineReader(platform::File& file) : file_(file) {}

    // Returns false only at end of file with nothing taken for this line, so a last line without
    // LF is still returned. A line crossing a block boundary is built by appending the rest of the
    // block and reading on.
    bool next(std::string& line) {
        line.clear();
        bool consumed = false;   // bytes of this line (or its LF) were taken
        while (true) {
            if (offset_ < buffer_.size()) {
                consumed = true;
                std::size_t newline = buffer_.find('\n', offset_);
                if (newline != std::string::npos) {
                    line.append(buffer_, offset_, newline - offset_);
                    offset_ = newline + 1;
                    break;
                }
                line.append(buffer_, offset_, std::string::npos);
            }
            buffer_.resize(BlockSize);
            std::size_t got = file_.read(buffer_.data(), BlockSize);
            buffer_.resize(got);
            offset_ = 0;
            // consumed tells a line that ended at end of file apart from no line at all.
            if (got == 0) {
                if (!consumed)
                    return false;
                break;
            }
        }
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Counts physical lines from 1, blank and comment lines included; warnings and rule line
        // numbers use it.
        ++lineNumber_;
        return true;
    }

    std::size_t lineNumber() const { return lineNumber_; }

private:
    static constexpr std::size_t BlockSize = 65536;
    platform::File& file_;
    std::string buffer_;
    std::size_t offset_ = 0;
    std::size_t lineNumber_ = 0;
};

// The second reading of the file, shared by memory and file mode: lines in, rules out.
class RuleParser {
public:
    // A condition line without "Ω": reported through warn (null: silently skipped).
    using Warn = void (*)(AgentState&, std::size_t lineNumber, std::string_view line);

    RuleParser(AgentState& agent, Warn warn) : agent_(agent), warn_(warn) {}

    // Feeds one physical line; true when it completed the rule before it (then take it).
    bool feed(std::string_view line, std::size_t lineNumber) {
        if (isRuleLine(line)) {
            bool completed = current_.has_value();
            if (completed) completed_ = std::move(current_);
            current_ = ruleWithScope(line.substr(3), lineNumber);
            return completed;
        }
        if (isReportLine(line) || !current_)
            return false;
        std::string trimmed = trimBlanks(line);
        if (trimmed.empty() || isComment(trimmed))
            return false;
        // Warned lines are dropped, not compiled.
        if (trimmed.find(Omega) == std::string::npos) {
            if (warn_) warn_(agent_, lineNumber, trimmed);
            return false;
        }
        current_->conditions.push_back(compileConditionLine(trimmed + " "));
        return false;
    }

    // End of the file: true when a last rule was open.
    bool finish() {
        // current_ is empty afterwards, so a second call returns false.
        if (!current_) return false;
        completed_ = std::move(current_);
        current_.reset();
        return true;
    }

    // Valid only after feed or finish returned true since the last take.
    FilterRule take() {
        FilterRule rule = std::move(*completed_);
        completed_.reset();
        return rule;
    }

private:
    AgentState& agent_;
    Warn warn_;
    std::optional<FilterRule> current_;
    std::optional<FilterRule> completed_;
};

void warnSyntax(AgentState& agent, std::size_t lineNumber, std::string_view line) {
    logLine(agent, "incorrect SW-Syntax at line " + std::to_string(lineNumber) + ": " + std::string(line), NoSlot,
            LogKind::Warning);
}

platform::File openFilterFile(AgentState& agent, const std::string& fileName) {
    // Only the open is serialized by fileOpenMutex, not the reads after it.
    platform::MutexHold hold(agent.fileOpenMutex);
    return platform::File::open(fileName, platform::File::Mode::Read);
}

struct FileCounts {
    std::size_t rules = 0;
    std::size_t longestRule = 0;   // lines of the longest rule (or of the lines before the first)
};

// Its own LineReader leaves the file at the end; loadFilterFile seeks back before parsing. A rule
// line followed by four non-comment lines counts 5, because the rule line itself counts.
FileCounts countRules(platform::File& file) {
    FileCounts counts;
    LineReader lines(file);
    std::string line;
    std::size_t current = 0;
    while (lines.next(line)) {
        if (isRuleLine(line)) {
            ++counts.rules;
            current = 0;
        }
        if (!isComment(line))
            counts.longestRule = std::max(counts.longestRule, ++current);
    }
    return counts;
}

}  // namespace

FilterRules::FilterRules() = default;
FilterRules::~FilterRules() = default;

// Returns 0 and sets fileName to FailedName when the file is missing or cannot be opened, leaving
// rules as they were; otherwise the old rules are dropped first. No rule at all still returns 1,
// with FailedName and an empty rule set.
int loadFilterFile(AgentState& agent, std::string& fileName, FilterRules& rules, std::size_t memoryEntries) {
    platform::File file = platform::fileExists(fileName) ? openFilterFile(agent, fileName) : platform::File();
    if (!file.isOpen()) {
        fileName = FailedName;
        return 0;
    }
    FileCounts counts = countRules(file);
    rules.rules_.clear();
    rules.fileMode_ = false;
    rules.file_.close();
    rules.ruleCount_ = counts.rules;
    // Example: 20 rules with a longest of 6 lines need 120 entries; with memoryEntries 100 file
    // mode is chosen.
    rules.tableEntries_ = counts.rules * counts.longestRule;
    if (counts.rules == 0) {
        logLine(agent, fileName + " ist keine g\x81ltige Filter-Datei", NoSlot, LogKind::Warning);
        fileName = FailedName;
        return 1;
    }

    // The second reading warns about bad lines in both modes; file mode keeps nothing of it.
    bool fileMode = rules.tableEntries_ > memoryEntries;
    file.seek(0);
    LineReader lines(file);
    RuleParser parser(agent, warnSyntax);
    std::string line;
    while (lines.next(line)) {
        // In file mode the parsed rules are discarded; the pass only reports syntax warnings.
        if (parser.feed(line, lines.lineNumber()) && !fileMode)
            rules.rules_.push_back(parser.take());
    }
    if (parser.finish() && !fileMode)
        rules.rules_.push_back(parser.take());

    if (fileMode) {
        // The file stays open for the run; decisions read it again from the start.
        file.close();
        // A failed reopen leaves fileMode_ false with no rules in memory and returns 0.
        rules.file_ = openFilterFile(agent, fileName);
        if (!rules.file_.isOpen()) {
            fileName = FailedName;
            return 0;
        }
        rules.fileMode_ = true;
    }
    return 1;
}

// ---------------------------------------------------------------- the walk

struct RuleWalk::FileReader {
    // No warn callback, so syntax warnings come only from loading and are not repeated on each
    // walk.
    explicit FileReader(AgentState& agent, platform::File& file) : lines(file), parser(agent, nullptr) {}
    LineReader lines;
    RuleParser parser;
    // 0 until the first rule is read.
    std::size_t number = 0;     // of the rule in `rule`
    std::optional<FilterRule> rule;
    bool ended = false;
};

// In file mode filterMutex is held from construction to destruction, so walks over the shared file
// handle run one at a time; a failed seek makes every rule() return null with readFailed() true.
RuleWalk::RuleWalk(AgentState& agent, FilterRules& rules) : rules_(rules) {
    if (rules_.fileMode_) {
        agent.filterMutex.lock();
        readFailed_ = !rules_.file_.seek(0);
        reader_ = std::make_unique<FileReader>(agent, rules_.file_);
        lockedAgent_ = &agent;
    }
}

RuleWalk::~RuleWalk() {
    if (lockedAgent_)
        lockedAgent_->filterMutex.unlock();
}

// Rule numbers count from 1; 0 or a number past the last gives null. In file mode the pointer
// lives only until the next call, since it points into the reader.
const FilterRule* RuleWalk::rule(std::size_t number) {
    if (number == 0)
        return nullptr;
    if (!rules_.fileMode_)
        return number <= rules_.rules_.size() ? &rules_.rules_[number - 1] : nullptr;
    if (readFailed_)
        return nullptr;

    FileReader& reader = *reader_;
    // Asking for an earlier rule, or again for a number whose read came up empty, restarts from
    // the top; the recursive call reads forward from the fresh reader.
    if (number < reader.number || (number == reader.number && !reader.rule)) {
        // Going back: read again from the start (a walk normally only goes forward).
        AgentState& agent = *lockedAgent_;
        if (!rules_.file_.seek(0)) {
            readFailed_ = true;
            return nullptr;
        }
        reader_ = std::make_unique<FileReader>(agent, rules_.file_);
        return rule(number);
    }
    std::string line;
    // A rule completes only at the next rule line or at end of file, so the parser already holds
    // the next rule's opening line when a rule is taken.
    while (reader.number < number && !reader.ended) {
        bool completed = false;
        while (!completed) {
            if (!reader.lines.next(line)) {
                reader.ended = true;
                completed = reader.parser.finish();
                break;
            }
            completed = reader.parser.feed(line, reader.lines.lineNumber());
        }
        // End of file without an open rule: no rule has this number.
        if (!completed) {
            reader.rule.reset();
            break;
        }
        reader.rule = reader.parser.take();
        ++reader.number;
    }
    return reader.number == number && reader.rule ? &*reader.rule : nullptr;
}
