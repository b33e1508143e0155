/*
 * Tests the loading of filter files: loadFilter reads a file into the agent's shared FilterRules,
 * logging lines it cannot read, and decide runs one mail through mailFilterAction to see the
 * effect. Generated files of many rules show where the rules stop being held in memory and are
 * read from the open file instead, that both ways decide alike, and that decisions made at once by
 * several threads in file mode keep apart.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/AgentState.h"
#include "core/Configuration.h"
#include "core/HostInstallation.h"
#include "filter/Filter.h"
#include "filter/FilterRules.h"
#include "tests/unit/filter/FilterTestSupport.h"

namespace {

// Every line, the last included, ends with CR LF.
std::string linesOf(std::initializer_list<std::string_view> lines) {
    std::string text;
    for (std::string_view line : lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

// The EXPECT records a failed evaluation but the action is still returned; the fixed From is what
// the "*ANN*" N pieces of generated files match.
FilterAction decide(AgentState& agent, std::string_view subject, std::string_view envelope = "user@example.net") {
    MailFilterInput message;
    message.envelope = envelope;
    message.from = "Ann <ann@example.org>";
    message.subject = subject;
    message.messageId = "<1@example.org>";
    FilterVerdict verdict;
    EXPECT_EQ(mailFilterAction(agent, message, verdict), 1);
    return verdict.action;
}

// With no condition lines nothing can match, so the mail gets None.
TEST(FilterFile, AlleOnlyFileLoadsOneRuleWithoutConditions) {
    FilterHost fixture;
    ASSERT_EQ(fixture.load(linesOf({"--- ALLE"})), 1);
    ASSERT_TRUE(fixture.agent.filterRules);
    EXPECT_EQ(fixture.agent.filterRules->ruleCount(), 1u);
    EXPECT_FALSE(fixture.agent.filterRules->fileMode());
    EXPECT_EQ(fixture.agent.mail.killFile, fixture.filterName);
    EXPECT_EQ(decide(fixture.agent, "anything"), FilterAction::None);
}

// The line without Ω is reported with its number in the whole file, counting text before the first
// rule and blank lines, with the surrounding blanks trimmed; the other lines of the rule still
// load and decide.
TEST(FilterFile, LineWithoutOmegaIsReportedWithItsPhysicalLineNumber) {
    FilterHost fixture;
    ASSERT_EQ(fixture.load(linesOf({
                  "Lines before the first rule are ignored",
                  "",
                  "--- ALLE",
                  "' a comment",
                  "\"*SPAM*\" \u03A9S \u00BBSKIP",
                  "",
                  "   \"*EGGS*\" S \u00BBSKIP   ",
                  "\"*HAM*\" \u03A9S \u00BBSKIP",
              })),
              1);
    EXPECT_NE(fixture.log().find("incorrect SW-Syntax at line 7: \"*EGGS*\" S " + cp437("\u00BBSKIP") + "\r\n"),
              std::string::npos)
        << fixture.log();
    EXPECT_EQ(decide(fixture.agent, "eggs"), FilterAction::None);
    EXPECT_EQ(decide(fixture.agent, "ham"), FilterAction::Skip);
    EXPECT_EQ(decide(fixture.agent, "spam"), FilterAction::Skip);
}

TEST(FilterFile, CommentsTakeNoPlaceInTheRule) {
    FilterHost fixture;
    ASSERT_EQ(fixture.load(linesOf({
                  "--- ALLE",
                  "\"*ONE*\" \u03A9S \u00BBSKIP",
                  "' comment",
                  "\u25A0\u25A0\u25A0 separator",
                  "\u03A9\u03A9\u03A9\u03A9\u03A9\u03A9",
                  "\"*TWO*\" \u03A9S \u00BBSKIP",
              })),
              1);
    // Two lines of conditions and the rule line: three entries per rule; the comments count none.
    EXPECT_EQ(fixture.agent.filterRules->tableEntries(), 3u);
    // A condition line after the comment lines is still read as part of the rule.
    EXPECT_EQ(decide(fixture.agent, "two"), FilterAction::Skip);
    EXPECT_EQ(fixture.log().find("incorrect SW-Syntax"), std::string::npos);
}

// A file that cannot be read returns 0, leaves no rules and sets killFile to "FEHLER!!!".
TEST(FilterFile, MissingFileTurnsTheFilterOff) {
    FilterHost fixture;
    EXPECT_EQ(loadFilter(fixture.agent, fixture.host.pathOf("NOFILE.SW")), 0);
    EXPECT_EQ(fixture.agent.mail.killFile, "FEHLER!!!");
    EXPECT_FALSE(fixture.agent.filterRules);
}

// Conditions without any "---" line are refused in the log and killFile is set to "FEHLER!!!", yet
// the load returns 1 and mails get None.
TEST(FilterFile, FileWithoutRulesIsRefusedButTheFilterIsOn) {
    FilterHost fixture;
    ASSERT_EQ(fixture.load(linesOf({"\"*\" \u03A9S \u00BBSKIP", "+++ report"})), 1);
    EXPECT_NE(fixture.log().find(fixture.filterName + " ist keine g\x81ltige Filter-Datei"), std::string::npos);
    EXPECT_EQ(fixture.agent.mail.killFile, "FEHLER!!!");
    EXPECT_EQ(decide(fixture.agent, "anything"), FilterAction::None);
}

// The PPP_Killfile key names the file, and readConfiguration is handed loadFilter to load it.
TEST(FilterFile, ConfigurationLoadsTheNamedFile) {
    FilterHost fixture;
    examineProgramDirectory(fixture.agent);
    fixture.host.writeFile("FILTER.SW", cp437(linesOf({"--- ALLE", "\"*\" \u03A9S \u00BBSKIP"})));
    fixture.host.configure("MAIN.BFG", {"PPP_Killfile=" + fixture.host.pathOf("FILTER.SW")});
    ASSERT_EQ(readConfiguration(fixture.agent, fixture.host.pathOf("MAIN.BFG"), Pop3Slot, loadFilter), 1);
    EXPECT_EQ(fixture.agent.filterLoaded, 1);
    EXPECT_NE(fixture.log().find("Loading Sievewright Configuration"), std::string::npos);
    EXPECT_EQ(decide(fixture.agent, "x"), FilterAction::Skip);
}

// A file of `rules` rules, each with its rule line and `lines - 1` condition lines; rule k skips
// subjects with "K<k>X" on recipients of its own, so that decisions tell the rules apart.
std::string tableFile(int rules, int lines) {
    std::string text = "' generated\r\n";
    for (int rule = 1; rule <= rules; ++rule) {
        // Every third rule is an ALLE rule leaving out recipients R<rule>@; the others cover
        // *@EXAMPLE.NET*. With rules = 3, rule 3 gets "--- ALLE *R3@*".
        text += rule % 3 == 0 ? "--- ALLE *R" + std::to_string(rule) + "@*\r\n" : "--- *@EXAMPLE.NET*\r\n";
        text += "' a comment takes no place\r\n";
        // The last line skips, multiples of 7 fetch with Q, multiples of 11 delete when From also
        // holds ANN, the rest are HEAD; with lines = 50 there is no overlap, since 77 is past the
        // end.
        for (int line = 2; line <= lines; ++line) {
            std::string tag = std::to_string(rule) + "X" + std::to_string(line);
            if (line == lines)
                text += "\"*K" + tag + "*\" \xEAS \xAFSKIP\r\n";
            else if (line % 7 == 0)
                text += "\"*R" + tag + "*\" \xEASQ \xAFRETR\r\n";
            else if (line % 11 == 0)
                text += "\"*M" + tag + "*\";\"*ANN*\" \xEAN \xAF" "DELE\r\n";
            else
                text += "\"*H" + tag + "*\" \xEAS \xAFHEAD\r\n";
        }
    }
    return text;
}

struct Probe {
    std::string subject;
    std::string envelope;
};

// Subjects that hit one condition each (each kind of line, rules of both scopes, the first and
// the last rules), to the recipient every rule applies to and to one that the "ALLE" rules leave
// out; and two that hit nothing or several lines.
std::vector<Probe> probes(int rules, int lines) {
    std::vector<Probe> list;
    // For 101 rules this gives 1, 3, 50, 99 and 101; 3 and 99 are ALLE rules.
    for (int rule : {1, 3, rules / 2, rules - 2, rules}) {
        for (auto [line, prefix] : {std::pair{2, "H"}, {7, "R"}, {11, "M"}, {lines, "K"}}) {
            std::string tag = std::string(prefix) + std::to_string(rule) + "X" + std::to_string(line);
            list.push_back({"about " + tag + " and more", "user@example.net"});
            // The bare tag goes to r<rule>@example.net, which that rule's own ALLE scope leaves
            // out when it is an ALLE rule.
            list.push_back({tag, "r" + std::to_string(rule) + "@example.net"});
        }
    }
    // Hits three lines of the first three rules; the Q line of rule 3 decides at once.
    list.push_back({"K1X50 H2X3 R3X7", "user@example.net"});
    list.push_back({"nothing", "nobody@elsewhere.org"});
    return list;
}

TEST(FilterFile, FiveThousandEntriesStayInMemory) {
    FilterHost fixture;
    ASSERT_EQ(fixture.load(tableFile(100, 50)), 1);
    EXPECT_EQ(fixture.agent.filterRules->tableEntries(), 5000u);
    EXPECT_FALSE(fixture.agent.filterRules->fileMode());
}

// 101 rules of 50 entries give 5050 entries and file mode; the same file is loaded again into a
// second FilterRules, and each probe is decided by both.
TEST(FilterFile, FileModeDecidesLikeTheTableInMemory) {
    FilterHost fixture;
    ASSERT_EQ(fixture.load(tableFile(101, 50)), 1);
    EXPECT_EQ(fixture.agent.filterRules->tableEntries(), 5050u);
    ASSERT_TRUE(fixture.agent.filterRules->fileMode());
    std::shared_ptr<FilterRules> fromFile = fixture.agent.filterRules;

    auto inMemory = std::make_shared<FilterRules>();
    std::string name = fixture.filterName;
    // With this larger last argument the same file stays in memory, as the next check requires.
    ASSERT_EQ(loadFilterFile(fixture.agent, name, *inMemory, 100000), 1);
    ASSERT_FALSE(inMemory->fileMode());

    int decided = 0;
    for (const Probe& probe : probes(101, 50)) {
        SCOPED_TRACE(probe.subject + " to " + probe.envelope);
        // Swapping the shared pointer lets the same agent decide with each rule set in turn.
        fixture.agent.filterRules = fromFile;
        FilterAction fileDecision = decide(fixture.agent, probe.subject, probe.envelope);
        fixture.agent.filterRules = inMemory;
        FilterAction memoryDecision = decide(fixture.agent, probe.subject, probe.envelope);
        EXPECT_EQ(static_cast<int>(fileDecision), static_cast<int>(memoryDecision));
        decided += fileDecision != FilterAction::None;
    }
    // The probes reach every kind of action, so agreement means something.
    EXPECT_GT(decided, 20);
}

// The POP3 worker and the news workers ask at the same time; in file mode they share one open file.
TEST(FilterFile, FileModeDecisionsOfSeveralThreadsDoNotMix) {
    FilterHost fixture;
    ASSERT_EQ(fixture.load(tableFile(101, 50)), 1);
    ASSERT_TRUE(fixture.agent.filterRules->fileMode());
    const std::vector<std::pair<std::string, FilterAction>> cases = {
        {"K1X50", FilterAction::Skip}, {"R1X7", FilterAction::Fetch}, {"H101X2", FilterAction::HeaderOnly},
        {"nothing at all", FilterAction::None}};
    std::vector<std::thread> threads;
    std::vector<int> wrong(cases.size(), 0);
    for (std::size_t t = 0; t < cases.size(); ++t) {
        // t is captured by value; the fixture, cases and wrong outlive the threads because all are
        // joined below, and each thread writes only its own element of wrong.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 2; ++round) {
                MailFilterInput message;
                message.envelope = "user@example.net";
                message.subject = cases[t].first;
                FilterVerdict verdict;
                // A failed evaluation and a wrong action both count as wrong.
                if (mailFilterAction(fixture.agent, message, verdict) != 1 || verdict.action != cases[t].second)
                    ++wrong[t];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong, std::vector<int>(cases.size(), 0));
}

}  // namespace
