/*
 * Tables of inputs and expected outputs check the group-pointer helpers, one rule per row.
 * planPointer turns a stored pointer and a GROUP answer into the pointer to keep and the article
 * after which fetching starts. parseGroupLine and formatGroupLine read and write one
 * subscribed-group line, and isGroupLine decides which lines are groups at all. pointerFileLines
 * and pointerFileText split and rebuild the whole pointer file.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/AgentState.h"
#include "nntp/GroupPointers.h"

namespace {

struct PlanCase {
    const char* name;
    // pointer is the stored value, count, first and last come from the GROUP answer, and newMax 0
    // sets no limit.
    std::int64_t pointer, count, first, last;
    std::int32_t newMax;
    // stored is what gets written back and fetchAfter is the last article treated as read; in this
    // table they differ only in the new-max row that passes over older articles.
    std::int64_t stored, fetchAfter;
    bool corrupt, nothingNew;
};

// Worked rows: -50 with last 1000 gives 1000 - 50 = 950. Pointer 0 with last 2000 and newMax 500
// fetches after 2000 - 500 = 1500 but keeps 0 stored. 5000 past last 1000 falls back to 1000 with
// nothing new, unless first 1001 exceeds last 1000, which resets to 0 and marks the group corrupt.
const PlanCase planCases[] = {
    {"ordinary", 100, 200, 1, 200, 0, 100, 100, false, false},
    {"negative counts back from last", -50, 1000, 1, 1000, 0, 950, 950, false, false},
    {"negative beyond the range gives 0", -5000, 1000, 1, 1000, 0, 0, 0, false, false},
    {"beyond last falls back to last silently", 5000, 991, 10, 1000, 0, 1000, 1000, false, true},
    {"beyond last of an inverted range resets to 0", 5000, 0, 1001, 1000, 0, 0, 0, true, true},
    {"new-max passes over the older articles", 0, 2000, 1, 2000, 500, 0, 1500, false, false},
    {"new-max that is not exceeded changes nothing", 1800, 2000, 1, 2000, 500, 1800, 1800, false, false},
    {"new-max 0 means no limit", 0, 2000, 1, 2000, 0, 0, 0, false, false},
    {"up to date", 200, 200, 1, 200, 500, 200, 200, false, true},
    {"empty group", 0, 0, 1, 0, 500, 0, 0, false, true},
    {"count 0 with a range", 10, 0, 1, 20, 500, 10, 10, false, true},
    {"huge pointer", 4000000000000000000LL, 5, 1, 5, 0, 5, 5, false, true},
};

TEST(PointerPlanTest, Rules) {
    for (const PlanCase& row : planCases) {
        SCOPED_TRACE(row.name);
        PointerPlan plan = planPointer(row.pointer, row.count, row.first, row.last, row.newMax);
        EXPECT_EQ(plan.storedPointer, row.stored);
        EXPECT_EQ(plan.fetchAfter, row.fetchAfter);
        EXPECT_EQ(plan.corrupt, row.corrupt);
        EXPECT_EQ(plan.nothingNew, row.nothingNew);
    }
}

struct LineCase {
    const char* line;
    HostKind host;
    const char* name;
    std::int64_t pointer;
    bool headerOnly;
    // The expected line formatGroupLine builds from the parsed name, pointer and flag.
    const char* rewritten;   // with the same pointer
};

// A missing or non-numeric number reads as 0, the leading digits of "12abc" count, and an overlong
// number is clamped to eighteen nines. The header-only word is honoured in any letter case, but
// only for Brightwell2; Lanthorn and other words drop it.
const LineCase lineCases[] = {
    {"de.test 100", HostKind::Brightwell2, "de.test", 100, false, "de.test 100"},
    {"de.test -50", HostKind::Brightwell2, "de.test", -50, false, "de.test -50"},
    {"de.test", HostKind::Brightwell2, "de.test", 0, false, "de.test 0"},
    {"de.test 7 hdronly", HostKind::Brightwell2, "de.test", 7, true, "de.test 7 HdrOnly"},
    {"de.test 7 HDRONLY", HostKind::Lanthorn, "de.test", 7, false, "de.test 7"},
    {"de.test 7 other", HostKind::Brightwell2, "de.test", 7, false, "de.test 7"},
    {"de.test abc", HostKind::Brightwell2, "de.test", 0, false, "de.test 0"},
    {"de.test 12abc ", HostKind::Brightwell2, "de.test", 12, false, "de.test 12"},
    {"de.test 99999999999999999999999", HostKind::Brightwell2, "de.test", 999999999999999999LL, false,
     "de.test 999999999999999999"},
};

TEST(GroupLineTest, ParsingAndRewriting) {
    for (const LineCase& row : lineCases) {
        SCOPED_TRACE(row.line);
        GroupLine group = parseGroupLine(row.line, row.host);
        EXPECT_EQ(group.name, row.name);
        EXPECT_EQ(group.pointer, row.pointer);
        EXPECT_EQ(group.headerOnly, row.headerOnly);
        // Rewriting uses the parsed values, so a set flag comes back spelled HdrOnly and a dropped
        // word is gone.
        EXPECT_EQ(formatGroupLine(group.name, group.pointer, group.headerOnly), row.rewritten);
    }
}

TEST(GroupLineTest, OnlyLinesStartingWithALetterAreGroups) {
    EXPECT_TRUE(isGroupLine("de.test 1"));
    EXPECT_TRUE(isGroupLine("Z"));
    // Rejected in turn: empty, a leading blank, two comment signs, a leading digit, a non-ASCII
    // first byte and a hyphen.
    for (const char* line : {"", " de.test 1", "# comment", "; comment", "1group", "\xE4rger 1", "-x"})
        EXPECT_FALSE(isGroupLine(line)) << line;
}

TEST(PointerFileTest, LinesAreNormalisedAndSplitAtLineFeeds) {
    std::vector<std::string> expected{"# my  groups", "de.test 5", "", "x.y 1", ""};
    // Four blanks become two in the single pass, CR is dropped, the missing end gets one.
    EXPECT_EQ(pointerFileLines("# my    groups\r\nde.test  5\r\n\r\nx.y 1"), expected);
    // A final line end still yields a trailing empty element, and empty input yields two empty
    // elements.
    EXPECT_EQ(pointerFileLines("a 1\r\n"), (std::vector<std::string>{"a 1", ""}));
    EXPECT_EQ(pointerFileLines(""), (std::vector<std::string>{"", ""}));
}

TEST(PointerFileTest, RewrittenTextKeepsCommentsAndDropsDoubledLineEnds) {
    std::vector<std::string> lines{"; comment", "de.test 5", "", "x.y 1", ""};
    // Empty elements are dropped and every kept line, comment included, ends in CRLF.
    EXPECT_EQ(pointerFileText(lines), "; comment\r\nde.test 5\r\nx.y 1\r\n");
    // Reading back what was written changes nothing.
    std::string text = pointerFileText(lines);
    EXPECT_EQ(pointerFileText(pointerFileLines(text)), text);
}

}  // namespace
