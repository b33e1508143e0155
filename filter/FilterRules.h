// The user's filter file ("PPP_Killfile=") as rules: loading, and the walk over the rules that one
// decision makes.
//
// The file (code page 437; "Ω" is byte 234, "■" byte 254, "»" byte 175), line by line:
//   "---" scope       a new rule; the rest of the line, trimmed and upper-cased, is its scope: a
//                     blank-separated list of recipient patterns. An empty scope ends the rules.
//   "+++" ...         a report destination; accepted and not used.
//   "'", "■■■", "ΩΩΩ" comment (after leading blanks)
//   anything else inside a rule is a condition line; it must contain "Ω" (else it is skipped
//   with a warning that names its line number); lines before the first rule are ignored.
//
// A rule's lines are its "---" line and every later line up to the next rule that is no comment
// (blank lines included): a table of rules x the longest rule's lines entries. Up to 5000 entries
// the rules are held in memory; a larger file is read again for every decision (file mode). Both
// modes parse the same lines with the same code, so they decide alike.
//
// Condition lines are compiled once, when their rule is read: the evaluation then only compares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "filter/Regex.h"
#include "filter/Wildcard.h"
#include "platform/Platform.h"

struct AgentState;

// Option letters of a condition and the value each adds (summed, so a letter given twice adds
// twice). The evaluation tests C, G, Q, X and the field choices S, N and B; the others only
// take part in the defaults.
namespace filterflag {
constexpr int V = 1, C = 2, G = 4, Y = 8, B = 16, E = 32, I = 64, N = 128, S = 256, R = 512, K = 1024,
              L = 2048, M = 4096, X = 8192, Q = 16384, H = 32768, D = 65536, P = 131072, F = 262144,
              Plus = 524288, Minus = 1048576;
// The flags of a condition without "Ω": M + S.
constexpr int Default = M + S;
}  // namespace filterflag

// Where a field-list name points the pattern.
enum class FieldKind { Recipient, MessageId, References, Length, HeaderEntries };

struct FieldName {
    std::string name;   // upper-cased, with its ":" when it had one
    FieldKind kind = FieldKind::HeaderEntries;
};

// One piece of a condition line between ";" signs (all pieces must match).
struct SubCondition {
    enum class Kind { Pattern, Bytes, Days, Thread, Times, KillAll, IsReply, Malformed };
    Kind kind = Kind::Pattern;
    int flags = 0;
    long long number = 0;               // the keywords' number
    bool hasComma = true;               // Times: without a comma it never matches
    std::string text;                   // Times: the counted text; Malformed: the reason
    WildcardPattern wildcard;           // Pattern, in the case it compares with
    bool isRegex = false;
    std::shared_ptr<const Regex> regex; // Pattern, when isRegex
    std::vector<FieldName> fields;      // the option word's quoted field list
};

struct ConditionLine {
    std::string matchPart;              // up to the first "»"
    std::string resultText;             // after it (the action word), untrimmed
    int flags = 0;                      // from the line's option word
    std::vector<SubCondition> parts;    // empty when the match part is empty: that ends the rule
};

struct FilterRule {
    std::string scope;                  // trimmed, upper-cased; empty ends the walk
    std::vector<WildcardPattern> scopePatterns;   // the scope's words but "ALLE"
    bool scopeHasAlle = false;
    std::vector<ConditionLine> conditions;
    std::size_t lineNumber = 0;         // of its "---" line
};

// The condition line as stored (trimmed, one blank appended), compiled.
ConditionLine compileConditionLine(const std::string& storedLine);
// A rule with the given "---" line's scope text, before its conditions.
FilterRule ruleWithScope(std::string_view scopeText, std::size_t lineNumber);

// The sum of an option word's letters (the text after "Ω" up to the next blank), with the defaults
// for missing choices; quoted text in it goes to fieldList.
int optionFlags(std::string_view optionWord, std::string* fieldList = nullptr);

class FilterRules {
public:
    // More table entries than this switch to file mode.
    static constexpr std::size_t MemoryEntries = 5000;

    FilterRules();
    ~FilterRules();
    FilterRules(const FilterRules&) = delete;
    FilterRules& operator=(const FilterRules&) = delete;

    bool fileMode() const { return fileMode_; }
    std::size_t ruleCount() const { return ruleCount_; }
    std::size_t tableEntries() const { return tableEntries_; }

private:
    friend int loadFilterFile(AgentState&, std::string&, FilterRules&, std::size_t);
    friend class RuleWalk;

    std::vector<FilterRule> rules_;     // memory mode
    bool fileMode_ = false;
    std::size_t ruleCount_ = 0;
    std::size_t tableEntries_ = 0;
    platform::File file_;               // file mode: open for the whole run
};

// Loads a filter file into rules. Returns 1, or 0 when the file is missing (name := "FEHLER!!!";
// the caller logs). A file without any rule logs "<name> ist keine gültige Filter-Datei", sets the
// name to "FEHLER!!!" and returns 1 with no rules. memoryEntries is the limit of memory mode.
int loadFilterFile(AgentState& agent, std::string& fileName, FilterRules& rules,
                   std::size_t memoryEntries = FilterRules::MemoryEntries);

// The rules one decision walks through, in order. In file mode it reads the file, so a walk is
// made under the agent's filterMutex and only one walk of the file runs at a time.
class RuleWalk {
public:
    RuleWalk(AgentState& agent, FilterRules& rules);
    ~RuleWalk();
    RuleWalk(const RuleWalk&) = delete;
    RuleWalk& operator=(const RuleWalk&) = delete;

    // The rule with this number (from 1), or null when there is none or the file cannot be read
    // (readFailed() tells which).
    const FilterRule* rule(std::size_t number);
    bool readFailed() const { return readFailed_; }

private:
    struct FileReader;
    FilterRules& rules_;
    AgentState* lockedAgent_ = nullptr;   // file mode: whose filterMutex this walk holds
    std::unique_ptr<FileReader> reader_;
    bool readFailed_ = false;
};
