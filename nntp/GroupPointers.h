// The subscribed-groups file (base name + ".RC"), shared with the host: one group per line as
// "name pointer [HdrOnly]", where the pointer is the number of the last article already handled
// (a negative pointer -n asks for the n newest articles). Lines that do not start with a letter
// are the host's comments and are written back as they are.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class HostKind : int;

struct GroupLine {
    std::string name;
    std::int64_t pointer = 0;
    bool headerOnly = false;   // "HDRONLY" in any case, honoured on a Brightwell 2 host only
};

bool isGroupLine(std::string_view line);
GroupLine parseGroupLine(std::string_view line, HostKind hostKind);
// "name pointer HdrOnly", or "name pointer" trimmed of blanks.
std::string formatGroupLine(std::string_view name, std::int64_t pointer, bool headerOnly);

// The file's text as lines: CR LF appended when it does not end so, every CR removed, every
// double blank made one, then split at each LF (so the last piece is empty).
std::vector<std::string> pointerFileLines(std::string_view fileText);
// The text written back: each line + CR LF, then every pair of consecutive CR LF made one.
std::string pointerFileText(const std::vector<std::string>& lines);

// What the range of a GROUP answer means for a stored pointer.
struct PointerPlan {
    std::int64_t storedPointer = 0;  // written into the line before the overview is read
    std::int64_t fetchAfter = 0;     // the overview starts after this number
    bool corrupt = false;            // "Article pointer is corrupt, Reset to Zero."
    bool nothingNew = false;
};

// pointer < 0 counts back from last; a pointer beyond last falls back to last, or to 0 when the
// range itself is inverted; newMax > 0 passes over all but the newest newMax articles.
PointerPlan planPointer(std::int64_t pointer, std::int64_t count, std::int64_t first, std::int64_t last,
                        std::int32_t newMax);
