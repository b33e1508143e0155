/*
 * Reads and writes the lines of the subscribed-groups file. It normalises the file's text for
 * splitting and joins the lines back, and it works out from a stored pointer and a GROUP range
 * where fetching starts.
 */
#include "nntp/GroupPointers.h"

#include <limits>

#include "core/AgentState.h"
#include "core/Text.h"

namespace {

constexpr std::int64_t PointerLimit = std::numeric_limits<std::int64_t>::max() / 4;

// A parsed pointer outside ±PointerLimit is clamped to that bound.
std::int64_t boundedPointer(long long value) {
    if (value > PointerLimit) return PointerLimit;
    if (value < -PointerLimit) return -PointerLimit;
    return value;
}

}  // namespace

bool isGroupLine(std::string_view line) {
    if (line.empty()) return false;
    char first = line.front();
    // Only ASCII letters count, so a line starting with a blank, a digit or a sign is passed over.
    return (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z');
}

GroupLine parseGroupLine(std::string_view line, HostKind hostKind) {
    std::vector<std::string> fields = blankFields(line);
    GroupLine group;
    if (!fields.empty()) group.name = fields[0];
    // A missing pointer field leaves 0, and leadingNumber reads only the field's leading digits.
    if (fields.size() > 1) group.pointer = boundedPointer(leadingNumber(fields[1]));
    group.headerOnly = fields.size() > 2 && equalsNoCase(fields[2], "HDRONLY") && hostKind == HostKind::Brightwell2;
    return group;
}

std::string formatGroupLine(std::string_view name, std::int64_t pointer, bool headerOnly) {
    // Trimming removes the blank left at the end when headerOnly is false: "a.b 5 " becomes "a.b
    // 5".
    return trimBlanks(std::string(name) + " " + std::to_string(pointer) + " " + (headerOnly ? "HdrOnly" : ""));
}

std::vector<std::string> pointerFileLines(std::string_view fileText) {
    std::string text(fileText);
    if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0) text += "\r\n";
    text = replaceAll(replaceAll(text, "\r", ""), "  ", " ");
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

std::string pointerFileText(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += "\r\n";
    }
    // Removes the empty line produced by the final empty piece: lines {"a 5", ""} give "a
    // 5\r\n\r\n", which becomes "a 5\r\n".
    return replaceAll(text, "\r\n\r\n", "\r\n");
}

PointerPlan planPointer(std::int64_t pointer, std::int64_t count, std::int64_t first, std::int64_t last,
                        std::int32_t newMax) {
    PointerPlan plan;
    // A negative pointer counts back from last: -50 with last 1000 gives 950, and -2000 gives 0.
    if (pointer < 0) {
        pointer = last + pointer;
        if (pointer < 0) pointer = 0;
    }
    if (pointer > last) {
        // An inverted range, such as first 10 and last 9, marks the pointer corrupt.
        if (first > last) {
            plan.corrupt = true;
            pointer = 0;
        } else {
            pointer = last;
        }
    }
    plan.storedPointer = pointer;
    // The stored pointer keeps the value from before the skip. Pointer 100, last 1000 and newMax
    // 200 give stored 100 and fetchAfter 800.
    if (newMax > 0 && last - pointer > newMax) pointer = last - newMax;
    plan.fetchAfter = pointer;
    // An empty count means nothing new, even when the pointer lies below last.
    plan.nothingNew = pointer >= last || count <= 0;
    return plan;
}
