/*
 * Compiles a pattern into a small byte-level program and answers whether it matches anywhere in a
 * text, by running all alternatives side by side. Parser builds a tree of Set, Concat,
 * Alternation, Repeat and assertion nodes, limiting group depth, tree height and repeat counts.
 * compile checks the program size with programSizeOf before Program::emitNode writes the
 * instructions and a final Match. findFirstBytes then records which bytes can start a match.
 * search treats text followed by suffix as one string, keeps each state at most once per position
 * in a StateList, and reports only whether a match exists, with no positions or groups.
 */
#include "filter/Regex.h"

#include <algorithm>
#include <array>
#include <bitset>

namespace {

using ByteSet = std::bitset<256>;

// Reads the byte as unsigned, so bytes above 127 index the 256-bit sets instead of turning
// negative.
unsigned char byteAt(std::string_view text, std::size_t index) {
    return static_cast<unsigned char>(text[index]);
}

// ASCII letters, digits and underscore only. Bytes above 127 are never word bytes, which \w, \W,
// \b and \B all rely on.
bool isWordByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Swaps case for ASCII letters only; every other byte comes back unchanged, so ignoreCase folds
// nothing outside A-Z and a-z.
unsigned char otherCase(unsigned char c) {
    if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 'a' + 'A');
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c - 'A' + 'a');
    return c;
}

// ---------------------------------------------------------------- syntax tree

enum class NodeKind { Empty, Set, Concat, Alternation, Repeat, LineStart, LineEnd, WordBoundary, NotWordBoundary };

constexpr int Unbounded = -1;

// Only Concat, Alternation and Repeat carry children, and a Repeat always has exactly one.
struct Node {
    NodeKind kind = NodeKind::Empty;
    ByteSet set;                     // Set: the bytes it accepts
    std::vector<std::unique_ptr<Node>> children;
    int minimum = 0;                 // Repeat
    int maximum = 0;                 // Repeat; Unbounded for no limit
    int height = 1;                  // levels of the tree from here down
};

using NodePtr = std::unique_ptr<Node>;

NodePtr makeNode(NodeKind kind) {
    auto node = std::make_unique<Node>();
    node->kind = kind;
    return node;
}

// Instructions the node will need, saturated just above the limit so that nested repeats cannot
// overflow the count.
std::size_t programSizeOf(const Node& node) {
    // Once a partial sum passes the limit it stays at cap, so compile still rejects it, and body
    // (at most cap) times a count of at most 1000 cannot wrap. Example "a{2,4}": body 1, two
    // copies give 2, plus (4-2)*(1+1) gives 6, matching emitNode's Set, Set, Split, Set, Split,
    // Set.
    constexpr std::size_t cap = Regex::MaxProgramSize + 1;
    auto saturate = [](std::size_t value) { return value > cap ? cap : value; };
    switch (node.kind) {
    case NodeKind::Empty:
        return 0;
    case NodeKind::Set:
    case NodeKind::LineStart:
    case NodeKind::LineEnd:
    case NodeKind::WordBoundary:
    case NodeKind::NotWordBoundary:
        return 1;
    case NodeKind::Concat: {
        std::size_t total = 0;
        for (const NodePtr& child : node.children) total = saturate(total + programSizeOf(*child));
        return total;
    }
    case NodeKind::Alternation: {
        // One Split and one Jump for each branch but the last. An Alternation node always has at
        // least two children, because alternation() unwraps a single branch.
        std::size_t total = 2 * (node.children.size() - 1);
        for (const NodePtr& child : node.children) total = saturate(total + programSizeOf(*child));
        return total;
    }
    case NodeKind::Repeat: {
        std::size_t body = programSizeOf(*node.children.front());
        std::size_t total = saturate(body * static_cast<std::size_t>(node.minimum));
        if (node.maximum == Unbounded)
            return saturate(total + body + 2);
        // Each optional copy costs its body plus one Split; the unbounded form above costs one
        // body plus a Split and a Jump, e.g. "a*" is 3.
        return saturate(total + static_cast<std::size_t>(node.maximum - node.minimum) * (body + 1));
    }
    }
    // Reached only for a kind the switch does not list; returning cap makes compile reject the
    // tree.
    return cap;
}

class Parser {
public:
    Parser(std::string_view pattern, bool ignoreCase) : pattern_(pattern), ignoreCase_(ignoreCase) {}

    // A ")" left over after the top-level alternation had no opening group. On failure error holds
    // the first reason with its offset and the result is null.
    NodePtr parse(std::string& error) {
        NodePtr node = alternation(0);
        if (error_.empty() && position_ < pattern_.size())
            fail("unmatched )");
        error = error_;
        return error_.empty() ? std::move(node) : nullptr;
    }

private:
    // Nesting limits: the parser recurses per group, and sizing, emitting and freeing the tree
    // recurse per level (stacked repeats such as "a****" add levels too); the pattern is user text.
    static constexpr int MaxDepth = 200;
    // Height counts every level, so stacked quantifiers such as "a****" are limited here even
    // without any groups.
    static constexpr int MaxHeight = 1000;
    // count() clamps larger numbers to MaxCount + 1, so repeated() can reject them without
    // overflow.
    static constexpr int MaxCount = 1000;

    std::string_view pattern_;
    bool ignoreCase_;
    std::size_t position_ = 0;
    std::string error_;

    bool atEnd() const { return position_ >= pattern_.size(); }
    char peek() const { return pattern_[position_]; }

    // Keeps only the first error and records position_ as it stands; callers that step position_
    // back first make the offset point at the offending character.
    NodePtr fail(std::string reason) {
        if (error_.empty())
            error_ = std::move(reason) + " at offset " + std::to_string(position_);
        return nullptr;
    }

    // depth counts open groups only. An Alternation node is kept only when a "|" was seen.
    NodePtr alternation(int depth) {
        if (depth > MaxDepth)
            return fail("groups nested too deeply");
        auto node = makeNode(NodeKind::Alternation);
        node->children.push_back(concatenation(depth));
        // Stops at ")" or the end, leaving the ")" for atom() or parse() to check.
        while (error_.empty() && !atEnd() && peek() == '|') {
            ++position_;
            node->children.push_back(concatenation(depth));
        }
        if (!error_.empty())
            return nullptr;
        if (node->children.size() == 1)
            return std::move(node->children.front());
        return withHeight(std::move(node));
    }

    // Sets a composite node's height from its children; fails when the tree grows too deep.
    NodePtr withHeight(NodePtr node) {
        // One more than the tallest child: for "a**" the Set is 1, the two Repeats 2 and 3, the
        // Concat 4.
        for (const NodePtr& child : node->children)
            node->height = std::max(node->height, child->height + 1);
        if (node->height > MaxHeight)
            return fail("pattern nested too deeply");
        return node;
    }

    // An empty branch such as the right side of "a|" or the inside of "()" yields a Concat with no
    // children, which emits nothing and matches the empty string.
    NodePtr concatenation(int depth) {
        auto node = makeNode(NodeKind::Concat);
        while (error_.empty() && !atEnd() && peek() != '|' && peek() != ')') {
            NodePtr item = repeated(depth);
            if (item)
                node->children.push_back(std::move(item));
        }
        return error_.empty() ? withHeight(std::move(node)) : nullptr;
    }

    // {n}, {n,} or {n,m} at the current position; false (position unchanged) when the text there
    // is no such count, in which case "{" stands for itself.
    bool count(int& minimum, int& maximum) {
        // at starts just after "{". "{3}" gives 3 and 3, "{3,}" gives 3 and Unbounded, "{3,5}"
        // gives 3 and 5. "{,5}", "{x" or a missing "}" return false, and atom() then reads the "{"
        // as a literal.
        std::size_t at = position_ + 1;
        auto number = [&](int& value) {
            std::size_t start = at;
            long long parsed = 0;
            while (at < pattern_.size() && pattern_[at] >= '0' && pattern_[at] <= '9') {
                parsed = parsed * 10 + (pattern_[at] - '0');
                // The value stops growing once past MaxCount, so a long digit string cannot
                // overflow yet is still rejected.
                if (parsed > MaxCount + 1) parsed = MaxCount + 1;
                ++at;
            }
            value = static_cast<int>(parsed);
            return at > start;
        };
        if (!number(minimum))
            return false;
        maximum = minimum;
        if (at < pattern_.size() && pattern_[at] == ',') {
            ++at;
            if (!number(maximum))
                maximum = Unbounded;
        }
        if (at >= pattern_.size() || pattern_[at] != '}')
            return false;
        position_ = at + 1;
        return true;
    }

    // Loops so that stacked quantifiers wrap the atom once each; every wrap adds a level that
    // withHeight checks.
    NodePtr repeated(int depth) {
        std::size_t atomStart = position_;
        NodePtr atom = this->atom(depth);
        if (!atom)
            return nullptr;
        while (!atEnd()) {
            // The defaults are those of "*": zero or more. "+" and "?" change one bound each.
            int minimum = 0;
            int maximum = Unbounded;
            char c = peek();
            if (c == '*') {
                ++position_;
            } else if (c == '+') {
                minimum = 1;
                ++position_;
            } else if (c == '?') {
                maximum = 1;
                ++position_;
            } else if (c == '{' && count(minimum, maximum)) {
                if (minimum > MaxCount || maximum > MaxCount)
                    return fail("repeat count above " + std::to_string(MaxCount));
                if (maximum != Unbounded && maximum < minimum)
                    return fail("repeat count out of order");
            } else {
                break;
            }
            // Assertions consume no byte and cannot be repeated, and a group holding only an
            // assertion fails the same way. position_ is moved back so the offset names the atom.
            if (atom->kind == NodeKind::LineStart || atom->kind == NodeKind::LineEnd
                || atom->kind == NodeKind::WordBoundary || atom->kind == NodeKind::NotWordBoundary) {
                position_ = atomStart;
                return fail("nothing to repeat");
            }
            // search only reports whether a match exists, so "a*?" and "a*" accept the same texts
            // and the lazy marker is simply skipped.
            if (!atEnd() && peek() == '?')
                ++position_;   // lazy form: the same set of matches
            auto repeat = makeNode(NodeKind::Repeat);
            repeat->minimum = minimum;
            repeat->maximum = maximum;
            repeat->children.push_back(std::move(atom));
            atom = withHeight(std::move(repeat));
            if (!atom)
                return nullptr;
        }
        return atom;
    }

    // Used for single bytes and escapes. Under ignoreCase each ASCII letter gains its other case,
    // so "k" accepts "k" and "K".
    NodePtr setNode(const ByteSet& set) {
        auto node = makeNode(NodeKind::Set);
        node->set = set;
        if (ignoreCase_) {
            for (int c = 0; c < 256; ++c)
                if (set.test(static_cast<std::size_t>(c)))
                    node->set.set(otherCase(static_cast<unsigned char>(c)));
        }
        return node;
    }

    // An upper-case letter gives the complement: \D is every byte but the ten digits.
    static ByteSet classOf(char letter) {
        ByteSet set;
        for (int c = 0; c < 256; ++c) {
            auto byte = static_cast<unsigned char>(c);
            bool in = false;
            switch (letter) {
            case 'd': case 'D': in = byte >= '0' && byte <= '9'; break;
            case 'w': case 'W': in = isWordByte(byte); break;
            // Tab through carriage return covers tab, newline, vertical tab, form feed and
            // carriage return.
            case 's': case 'S': in = byte == ' ' || (byte >= '\t' && byte <= '\r'); break;
            default: break;
            }
            if (letter >= 'A' && letter <= 'Z') in = !in;
            if (in) set.set(byte);
        }
        return set;
    }

    static int hexValue(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // An escape after "\" (position at the letter). Returns the set it stands for, or an error.
    bool escape(ByteSet& set, bool& isClass) {
        // position_ is just after the backslash. On success it is past the escape and set holds
        // one byte, or a whole class with isClass set.
        if (atEnd()) {
            fail("pattern ends with \\");
            return false;
        }
        char c = peek();
        ++position_;
        isClass = false;
        switch (c) {
        case 'd': case 'D': case 'w': case 'W': case 's': case 'S':
            set = classOf(c);
            isClass = true;
            return true;
        case 't': set.set('\t'); return true;
        case 'n': set.set('\n'); return true;
        case 'r': set.set('\r'); return true;
        case 'f': set.set('\f'); return true;
        case 'v': set.set('\v'); return true;
        case 'x': {
            int high = position_ < pattern_.size() ? hexValue(pattern_[position_]) : -1;
            int low = position_ + 1 < pattern_.size() ? hexValue(pattern_[position_ + 1]) : -1;
            if (high < 0 || low < 0) {
                fail("\\x needs two hexadecimal digits");
                return false;
            }
            position_ += 2;
            // Example: "\x41" gives 4 * 16 + 1 = 65.
            set.set(static_cast<std::size_t>(high * 16 + low));
            return true;
        }
        default:
            // Other letters and digits are rejected, so "\1" is no backreference, and inside []
            // "\b" ends here too. Punctuation such as "\." or "\\" stands for itself.
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
                --position_;
                fail(std::string("unsupported escape \\") + c);
                return false;
            }
            set.set(static_cast<unsigned char>(c));
            return true;
        }
    }

    // Called with position_ just after "[". A "]" first in the list, after "[" or "[^", is a
    // literal, so "[]a]" accepts "]" and "a".
    NodePtr bracket() {
        ByteSet set;
        bool negated = false;
        if (!atEnd() && peek() == '^') {
            negated = true;
            ++position_;
        }
        bool first = true;
        while (true) {
            if (atEnd())
                return fail("unclosed [");
            char c = peek();
            if (c == ']' && !first) {
                ++position_;
                break;
            }
            first = false;
            ByteSet item;
            bool isClass = false;
            ++position_;
            if (c == '\\') {
                if (!escape(item, isClass))
                    return nullptr;
            } else {
                item.set(static_cast<unsigned char>(c));
            }
            // A range: single byte, "-", single byte (not "]").
            if (!isClass && item.count() == 1 && position_ + 1 < pattern_.size() && peek() == '-'
                && pattern_[position_ + 1] != ']') {
                // Only a single, non-class start byte can begin a range. "[a-]" keeps "-" as a
                // literal because "]" follows it, and in "[\d-x]" the "-" is read as a literal on
                // the next round.
                std::size_t low = 0;
                while (!item.test(low)) ++low;
                ++position_;
                char endChar = peek();
                ++position_;
                ByteSet endItem;
                bool endIsClass = false;
                if (endChar == '\\') {
                    if (!escape(endItem, endIsClass))
                        return nullptr;
                } else {
                    endItem.set(static_cast<unsigned char>(endChar));
                }
                // The end must be one byte too, so "[a-\d]" fails.
                if (endIsClass || endItem.count() != 1)
                    return fail("bad range in []");
                std::size_t high = 0;
                while (!endItem.test(high)) ++high;
                if (high < low)
                    return fail("range out of order in []");
                for (std::size_t b = low; b <= high; ++b) item.set(b);
            }
            set |= item;
        }
        // Folding happens before negation, so under ignoreCase "[^a]" excludes both "a" and "A".
        if (ignoreCase_) {
            ByteSet folded = set;
            for (int c = 0; c < 256; ++c)
                if (set.test(static_cast<std::size_t>(c)))
                    folded.set(otherCase(static_cast<unsigned char>(c)));
            set = folded;
        }
        // Unlike ".", a negated set includes newline unless the list names it.
        if (negated)
            set.flip();
        auto node = makeNode(NodeKind::Set);
        node->set = set;
        return node;
    }

    // Only called with bytes left, as concatenation() checks atEnd() first.
    NodePtr atom(int depth) {
        char c = peek();
        ++position_;
        switch (c) {
        case '(': {
            // "(?:" is accepted like "("; groups only group, since nothing is captured. Any other
            // "(?" fails with the offset at its "(".
            if (!atEnd() && peek() == '?') {
                if (position_ + 1 < pattern_.size() && pattern_[position_ + 1] == ':') {
                    position_ += 2;
                } else {
                    --position_;
                    return fail("unsupported group (?");
                }
            }
            NodePtr inner = alternation(depth + 1);
            if (!error_.empty())
                return nullptr;
            // After a successful inner alternation only ")" or the end can follow; the end here
            // means the group was never closed.
            if (atEnd() || peek() != ')')
                return fail("unclosed (");
            ++position_;
            return inner;
        }
        case ')':
            --position_;
            return fail("unmatched )");
        // A quantifier with nothing before it, as in "*a" or "a|+b".
        case '*': case '+': case '?':
            --position_;
            return fail("nothing to repeat");
        case '[':
            return bracket();
        // Every byte except newline, including carriage return and bytes above 127.
        case '.': {
            ByteSet set;
            set.set();
            set.reset('\n');
            auto node = makeNode(NodeKind::Set);
            node->set = set;
            return node;
        }
        case '^':
            return makeNode(NodeKind::LineStart);
        case '$':
            return makeNode(NodeKind::LineEnd);
        case '\\': {
            if (!atEnd() && (peek() == 'b' || peek() == 'B')) {
                bool boundary = peek() == 'b';
                ++position_;
                return makeNode(boundary ? NodeKind::WordBoundary : NodeKind::NotWordBoundary);
            }
            ByteSet set;
            bool isClass = false;
            if (!escape(set, isClass))
                return nullptr;
            return setNode(set);
        }
        // Any other byte is a literal, including "]", "}" and a "{" that is not a count.
        default: {
            ByteSet set;
            set.set(static_cast<unsigned char>(c));
            return setNode(set);
        }
        }
    }
};

}  // namespace

// ---------------------------------------------------------------- program and machine

enum class Op : std::uint8_t { Set, Split, Jump, LineStart, LineEnd, WordBoundary, NotWordBoundary, Match };

// A Set holds an index into Program::sets rather than its own 256-bit set, which keeps each
// instruction small.
struct Instruction {
    Op op = Op::Match;
    std::uint32_t first = 0;    // Set: index into sets; Split/Jump: target
    std::uint32_t second = 0;   // Split: second target
};

// The first instruction is the start state, and the last is always the Match that compile appends.
struct Regex::Program {
    std::vector<Instruction> code;
    std::vector<ByteSet> sets;
    // The bytes a match can begin with; a position holding another byte cannot start one. Not
    // used when a match may be empty (matchesEmpty).
    ByteSet firstBytes;
    bool matchesEmpty = false;

    // Walks every state reachable from 0 without consuming a byte, treating each assertion as
    // passed, so firstBytes may hold bytes that cannot start a match but never lacks one that can.
    // Example: "ab|c*d" gives a, c and d; "x?" reaches Match and sets matchesEmpty.
    void findFirstBytes() {
        std::vector<bool> seen(code.size(), false);
        std::vector<std::uint32_t> pending{0};
        while (!pending.empty()) {
            std::uint32_t state = pending.back();
            pending.pop_back();
            if (seen[state]) continue;
            seen[state] = true;
            const Instruction& instruction = code[state];
            switch (instruction.op) {
            case Op::Match: matchesEmpty = true; break;
            case Op::Set: firstBytes |= sets[instruction.first]; break;
            case Op::Jump: pending.push_back(instruction.first); break;
            case Op::Split:
                pending.push_back(instruction.first);
                pending.push_back(instruction.second);
                break;
            // Assertions consume nothing: what follows them may be the first byte.
            case Op::LineStart:
            case Op::LineEnd:
            case Op::WordBoundary:
            // state + 1 always exists, since the program ends in Match, which is no assertion.
            case Op::NotWordBoundary: pending.push_back(state + 1); break;
            }
        }
    }

    // The index the next emitted instruction will get; used to patch forward targets.
    std::uint32_t here() const { return static_cast<std::uint32_t>(code.size()); }
    std::uint32_t emit(Op op, std::uint32_t first = 0, std::uint32_t second = 0) {
        code.push_back({op, first, second});
        return here() - 1;
    }

    // Emits exactly as many instructions as programSizeOf counted for the node.
    void emitNode(const Node& node) {
        switch (node.kind) {
        case NodeKind::Empty:
            return;
        case NodeKind::Set:
            sets.push_back(node.set);
            emit(Op::Set, static_cast<std::uint32_t>(sets.size() - 1));
            return;
        case NodeKind::LineStart: emit(Op::LineStart); return;
        case NodeKind::LineEnd: emit(Op::LineEnd); return;
        case NodeKind::WordBoundary: emit(Op::WordBoundary); return;
        case NodeKind::NotWordBoundary: emit(Op::NotWordBoundary); return;
        case NodeKind::Concat:
            for (const NodePtr& child : node.children) emitNode(*child);
            return;
        // For "a|b|c": 0 Split(1,3), 1 Set a, 2 Jump 7, 3 Split(4,6), 4 Set b, 5 Jump 7, 6 Set c.
        // Each Jump is patched to 7 once the last branch is in place.
        case NodeKind::Alternation: {
            std::vector<std::uint32_t> jumpsToEnd;
            for (std::size_t i = 0; i < node.children.size(); ++i) {
                bool last = i + 1 == node.children.size();
                std::uint32_t split = last ? 0 : emit(Op::Split);
                if (!last) code[split].first = here();
                emitNode(*node.children[i]);
                if (!last) {
                    jumpsToEnd.push_back(emit(Op::Jump));
                    code[split].second = here();
                }
            }
            for (std::uint32_t jump : jumpsToEnd) code[jump].first = here();
            return;
        }
        // The body is emitted again for every copy, which is why programSizeOf multiplies by the
        // counts.
        case NodeKind::Repeat: {
            const Node& body = *node.children.front();
            for (int i = 0; i < node.minimum; ++i) emitNode(body);
            // "a*" becomes 0 Split(1,3), 1 Set a, 2 Jump 0. With an empty body the Split and Jump
            // form a cycle without a byte, which addState's contains() check ends.
            if (node.maximum == Unbounded) {
                std::uint32_t split = emit(Op::Split);
                code[split].first = here();
                emitNode(body);
                emit(Op::Jump, split);
                code[split].second = here();
                return;
            }
            // Each optional copy starts with a Split whose second target is patched to the end, so
            // any copy may skip all the rest.
            std::vector<std::uint32_t> splits;
            for (int i = node.minimum; i < node.maximum; ++i) {
                std::uint32_t split = emit(Op::Split);
                code[split].first = here();
                splits.push_back(split);
                emitNode(body);
            }
            for (std::uint32_t split : splits) code[split].second = here();
            return;
        }
        }
    }
};

Regex::Regex() = default;
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

// On a parse or size error program_ stays null and error_ holds the reason.
Regex Regex::compile(std::string_view pattern, bool ignoreCase) {
    Regex regex;
    Parser parser(pattern, ignoreCase);
    NodePtr tree = parser.parse(regex.error_);
    if (!tree)
        return regex;
    // The + 1 counts the Match appended below.
    if (programSizeOf(*tree) + 1 > MaxProgramSize) {
        regex.error_ = "pattern too large";
        return regex;
    }
    regex.program_ = std::make_unique<Program>();
    regex.program_->emitNode(*tree);
    regex.program_->emit(Op::Match);
    regex.program_->findFirstBytes();
    return regex;
}

// 0 when compile failed and there is no program.
std::size_t Regex::programSize() const {
    return program_ ? program_->code.size() : 0;
}

namespace {

// The states the machine is in at one text position, each at most once, in the order added.
class StateList {
public:
    // A sparse set: contains() cross-checks sparse_ against dense_, so stale entries from earlier
    // positions are rejected. clear() just resets the count, making each position's reset cost
    // nothing. Sized to the program, as each state is added at most once.
    explicit StateList(std::size_t size) : dense_(size), sparse_(size) {}
    bool contains(std::uint32_t state) const {
        std::uint32_t index = sparse_[state];
        return index < count_ && dense_[index] == state;
    }
    void add(std::uint32_t state) {
        sparse_[state] = count_;
        dense_[count_++] = state;
    }
    void clear() { count_ = 0; }
    std::uint32_t size() const { return count_; }
    std::uint32_t operator[](std::uint32_t index) const { return dense_[index]; }

private:
    std::vector<std::uint32_t> dense_;
    std::vector<std::uint32_t> sparse_;
    std::uint32_t count_ = 0;
};

}  // namespace

// The text and suffix are searched as one string, so a match may span the join. A pattern that
// failed to compile never matches.
bool Regex::search(std::string_view text, std::string_view suffix) const {
    if (!valid())
        return false;
    const std::size_t total = text.size() + suffix.size();
    auto byteOf = [&](std::size_t at) {
        return at < text.size() ? byteAt(text, at) : byteAt(suffix, at - text.size());
    };
    const std::vector<Instruction>& code = program_->code;
    const std::size_t size = code.size();
    StateList current(size), next(size);
    std::vector<std::uint32_t> pending;
    pending.reserve(size);

    // Follows the empty moves from state into list at text position `at`; true when Match is
    // reached. An explicit stack, as the program may be thousands of states deep.
    auto addState = [&](StateList& list, std::uint32_t start, std::size_t at) {
        // -1 stands for "outside the string" on either side of the position.
        int before = at == 0 ? -1 : byteOf(at - 1);
        int after = at < total ? byteOf(at) : -1;
        pending.clear();
        pending.push_back(start);
        while (!pending.empty()) {
            std::uint32_t state = pending.back();
            pending.pop_back();
            // Keeps each state once per position, which bounds the work per byte by the program
            // size and stops cycles through empty loop bodies.
            if (list.contains(state))
                continue;
            list.add(state);
            const Instruction& instruction = code[state];
            switch (instruction.op) {
            // Only the existence of a match is asked for, so the first Match reached ends the
            // search.
            case Op::Match:
                return true;
            case Op::Jump:
                pending.push_back(instruction.first);
                break;
            // second is pushed first, so the first target is explored first.
            case Op::Split:
                pending.push_back(instruction.second);
                pending.push_back(instruction.first);
                break;
            // Holds at the start, after a newline, or after byte 0xFF.
            case Op::LineStart:
                if (before == -1 || before == '\n' || before == 0xFF)
                    pending.push_back(state + 1);
                break;
            // Holds at the end, or before a carriage return, a newline or byte 0xFF.
            case Op::LineEnd:
                if (after == -1 || after == '\r' || after == '\n' || after == 0xFF)
                    pending.push_back(state + 1);
                break;
            case Op::WordBoundary:
            case Op::NotWordBoundary: {
                bool wordBefore = before != -1 && isWordByte(static_cast<unsigned char>(before));
                bool wordAfter = after != -1 && isWordByte(static_cast<unsigned char>(after));
                // Example: in "a b" at position 1 the byte before is a word byte and the one after
                // is not, so \b passes and \B does not.
                if ((wordBefore != wordAfter) == (instruction.op == Op::WordBoundary))
                    pending.push_back(state + 1);
                break;
            }
            // The Set stays in the list, and the main loop tests it against the byte at this
            // position.
            case Op::Set:
                break;   // waits for the next byte
            }
        }
        return false;
    };

    // Each round adds a fresh start at position at, then moves every Set that accepts the byte
    // into next at at + 1.
    for (std::size_t at = 0;; ++at) {
        // With no attempt under way, positions whose byte cannot begin a match are passed over.
        if (current.size() == 0 && !program_->matchesEmpty) {
            while (at < total && !program_->firstBytes.test(byteOf(at))) ++at;
            // Example: for "b+" on "xxb" the scan passes positions 0 and 1 and starts at 2. The
            // skip only runs with no live states, since live ones must see every byte.
            if (at == total)
                return false;
        }
        // A match may start at every position: the search is not anchored.
        if (addState(current, 0, at))
            return true;
        // At the end no byte is left for the Set states, so only a Match found above could have
        // succeeded.
        if (at == total)
            return false;
        unsigned char byte = byteOf(at);
        next.clear();
        for (std::uint32_t i = 0; i < current.size(); ++i) {
            const Instruction& instruction = code[current[i]];
            // Only Set states consume; the state after an accepting Set joins next with its empty
            // moves followed at at + 1.
            if (instruction.op == Op::Set && program_->sets[instruction.first].test(byte)) {
                if (addState(next, current[i] + 1, at + 1))
                    return true;
            }
        }
        // next becomes the current list, and the old one is cleared before it is reused at the
        // next position.
        std::swap(current, next);
    }
}
