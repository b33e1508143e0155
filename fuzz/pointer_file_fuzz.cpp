// The subscribed-groups file the host writes, and the pointer rules applied to its group lines
// with GROUP ranges taken from the input as well.
#include "core/Text.h"
#include "fuzz/FuzzInput.h"
#include "nntp/GroupPointers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = fuzz::text(data, size);
    std::vector<std::string> lines = pointerFileLines(input);
    for (const std::string& line : lines)
        fuzz::require(line.find_first_of("\r\n") == std::string::npos, "lines hold no line break");
    std::string output = pointerFileText(lines);
    for (std::size_t at = 0; at < output.size(); ++at) {
        if (output[at] == '\r') fuzz::require(at + 1 < output.size() && output[at + 1] == '\n', "CR only before LF");
        if (output[at] == '\n') fuzz::require(at > 0 && output[at - 1] == '\r', "LF only after CR");
    }
    // Reading the written file back finds the same groups with the same pointers in the same order
    // (a run of three blanks is only halved by one pass, so the line texts may still shrink).
    std::vector<std::string> groups, groupsAgain;
    auto describe = [](const std::string& line) {
        GroupLine group = parseGroupLine(line, HostKind::Brightwell2);
        return group.name + " " + std::to_string(group.pointer) + (group.headerOnly ? " h" : "");
    };
    for (const std::string& line : lines)
        if (isGroupLine(line)) groups.push_back(describe(line));
    for (const std::string& line : pointerFileLines(output))
        if (isGroupLine(line)) groupsAgain.push_back(describe(line));
    fuzz::require(groups == groupsAgain, "the groups survive rewriting");

    std::int64_t salt = static_cast<std::int64_t>(size);
    for (const std::string& line : lines) {
        if (!isGroupLine(line)) continue;
        GroupLine group = parseGroupLine(line, HostKind::Brightwell2);
        GroupLine again = parseGroupLine(formatGroupLine(group.name, group.pointer, group.headerOnly),
                                         HostKind::Brightwell2);
        fuzz::require(again.name == group.name && again.pointer == group.pointer && again.headerOnly == group.headerOnly,
                      "a rewritten group line reads back the same");
        // A GROUP answer's range from the line's own bytes.
        std::int64_t last = leadingNumber(line.substr(line.size() / 2)) - salt;
        std::int64_t first = leadingNumber(line.substr(line.size() / 3));
        std::int64_t count = last - first + 1;
        std::int32_t newMax = static_cast<std::int32_t>(line.size() % 7) - 1;
        PointerPlan plan = planPointer(group.pointer, count, first, last, newMax);
        fuzz::require(plan.storedPointer >= 0 || plan.storedPointer == last, "a stored pointer is never negative");
        fuzz::require(plan.storedPointer <= std::max<std::int64_t>(last, 0), "a stored pointer never passes last");
        fuzz::require(plan.fetchAfter >= plan.storedPointer, "new-max only moves the start forward");
        if (!plan.nothingNew) {
            fuzz::require(plan.fetchAfter < last, "something new lies after the start");
            fuzz::require(newMax <= 0 || last - plan.fetchAfter <= newMax, "at most new-max articles are looked at");
        }
        ++salt;
    }
    return 0;
}
