#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/AgentState.h"
#include "core/LogFiles.h"
#include "core/NewsDupebase.h"
#include "tests/support/TestHost.h"

namespace {

const std::string Header = "# TAVO/BWNEWS Dupebase, do not edit or delete! #\r\n";

// The index must answer exactly like a substring search of the text.
TEST(NewsDupebaseIndexTest, AnswersEqualASubstringSearch) {
    const char* texts[] = {
        "<a@x><b@x><c@x>",
        "@x><b@x><c@x>",          // the front ID cut by the size limit
        "<a@x<b@x>junk>c@x>",     // hand-edited garbage
        "<a@x><b@x><c",           // a last ID still open
        "",
    };
    const char* ids[] = {"<a@x>", "<b@x>", "<c@x>", "<x>", "<b@x", "b@x>", "@x>", "<a@x<b@x>", "x", ""};
    for (const char* text : texts) {
        NewsDupebase dupebase{std::string(text)};
        for (const char* id : ids)
            EXPECT_EQ(dupebase.contains(id), std::string(text).find(id) != std::string::npos)
                << "text " << text << " id " << id;
    }
}

TEST(NewsDupebaseIndexTest, AppendingClosesAnOpenStretch) {
    NewsDupebase dupebase{std::string("<a@x><b")};
    EXPECT_FALSE(dupebase.contains("<b@y>"));
    dupebase.append("@y>");
    EXPECT_TRUE(dupebase.contains("<b@y>"));
    dupebase.append("<c@z>");
    EXPECT_TRUE(dupebase.contains("<c@z>"));
    EXPECT_EQ(dupebase.text(), "<a@x><b@y><c@z>");
}

TEST(NewsDupebaseIndexTest, RemovingTakesEveryOccurrenceAndKeepsTheRest) {
    NewsDupebase dupebase{std::string("<a@x><b@x><a@x><c@x>")};
    dupebase.remove("<a@x>");
    EXPECT_EQ(dupebase.text(), "<b@x><c@x>");
    EXPECT_FALSE(dupebase.contains("<a@x>"));
    EXPECT_TRUE(dupebase.contains("<b@x>"));
    EXPECT_TRUE(dupebase.contains("<c@x>"));
}

// Removals mark IDs dead and close the text up later: after every step the answers and the text
// must still be those of the plain text with every occurrence cut out at once.
TEST(NewsDupebaseIndexTest, AppendsAndRemovalsBehaveLikeTheText) {
    struct Step {
        char operation;   // 'a' append, 'r' remove
        const char* id;
    };
    const std::vector<Step> steps = {
        {'a', "<a@x>"}, {'a', "<b@x>"}, {'a', "<c@x>"}, {'r', "<b@x>"}, {'a', "<b@x>"}, {'r', "<a@x>"},
        {'a', "<d@x>"}, {'r', "<c@x>"}, {'r', "<x@x>"}, {'a', "<c@x>"}, {'r', "<d@x>"}, {'a', "<e@x>"},
        {'r', "<e@x>"}, {'r', "<b@x>"}, {'a', "<e@x>"}, {'r', "<c@x>"},
    };
    const char* starts[] = {"", "<o@x>", "@x><o@x>", "<o@x><open", "<a@x", "x>", "<o@x><a@x><o@x>"};
    const char* probes[] = {"<a@x>", "<b@x>", "<c@x>", "<d@x>", "<e@x>", "<o@x>", "<open<a@x>", "<a@x<b@x>"};
    for (const char* start : starts) {
        NewsDupebase dupebase{std::string(start)};
        std::string expected = start;
        for (const Step& step : steps) {
            if (step.operation == 'a') {
                dupebase.append(step.id);
                expected += step.id;
            } else {
                dupebase.remove(step.id);
                for (std::size_t at = expected.find(step.id); at != std::string::npos; at = expected.find(step.id, at))
                    expected.erase(at, std::string_view(step.id).size());
            }
            for (const char* probe : probes)
                EXPECT_EQ(dupebase.contains(probe), expected.find(probe) != std::string::npos)
                    << "start " << start << " after " << step.operation << step.id << " probe " << probe;
        }
        EXPECT_EQ(dupebase.text(), expected) << "start " << start;
    }
}

// A removal between an open "<" and the text after it joins the two into a new stretch.
TEST(NewsDupebaseIndexTest, RemovingJoinsTheTextAround) {
    NewsDupebase dupebase{std::string("<a@x><b")};
    dupebase.append("<m@x>");
    dupebase.append("@y>");
    EXPECT_FALSE(dupebase.contains("<b@y>"));
    dupebase.remove("<m@x>");
    EXPECT_TRUE(dupebase.contains("<b@y>"));
    EXPECT_EQ(dupebase.text(), "<a@x><b@y>");
}

class NewsDupebaseFileTest : public testing::Test {
protected:
    void SetUp() override { agent.programDir = host.path(); }
    TestHost host;
    AgentState agent;
};

// The host reads and writes this file too: what it wrote loads ID for ID, and what the program
// saves is the host's layout and loads back unchanged.
TEST_F(NewsDupebaseFileTest, AFileAsTheHostWritesItLoadsAndASavedFileLoadsBack) {
    const std::string ids = "<a@x>" + std::string(1100, 'i') + "<b@x>";
    host.writeFile("E-NEWS.IDX", Header + ids);
    ASSERT_EQ(loadNewsDupebase(agent), 1);
    EXPECT_EQ(agent.news.dupebase.text(), ids);

    dupebaseAdd(agent, "<c@x>");
    agent.news.nntpDupeSize = 64000;
    ASSERT_EQ(saveNewsDupebase(agent), 1);
    EXPECT_EQ(host.readFile("E-NEWS.IDX"), Header + ids + "<c@x>");
    agent.news.dupebase.assign({});
    ASSERT_EQ(loadNewsDupebase(agent), 1);
    EXPECT_EQ(agent.news.dupebase.text(), ids + "<c@x>");
    EXPECT_TRUE(agent.news.dupebase.contains("<c@x>"));
}

// Unlike the mail bases, the news dupebase reports a file it cannot open in its own words.
TEST_F(NewsDupebaseFileTest, AFileThatCannotBeOpenedIsReportedAndLoadsEmpty) {
    agent.log.debugMode = true;
    openLogFile(agent, LogFileRole::Agent, host.pathOf("TAVO.LOG"));
    host.writeFile("E-NEWS.IDX/blocker", "a directory stands where the base should be");
    agent.news.dupebase.assign("<old@x>");
    EXPECT_EQ(loadNewsDupebase(agent), 0);
    EXPECT_EQ(agent.news.dupebase.text(), "");
    closeLogFiles(agent);
    const std::string log = host.readFile("TAVO.LOG");
    EXPECT_NE(log.find("Error Reading Dupebase"), std::string::npos) << log;
    EXPECT_EQ(log.find(") Opening "), std::string::npos) << log;
}

TEST_F(NewsDupebaseFileTest, LoadingReadsFromByte51WhateverTheHeaderHolds) {
    host.writeFile("E-NEWS.IDX", std::string(50, '#') + "<a@x><b@x>");
    ASSERT_EQ(loadNewsDupebase(agent), 1);
    EXPECT_EQ(agent.news.dupebase.text(), "<a@x><b@x>");
    EXPECT_TRUE(agent.news.dupebase.contains("<b@x>"));
}

TEST_F(NewsDupebaseFileTest, AMissingFileLoadsEmpty) {
    ASSERT_EQ(loadNewsDupebase(agent), 1);
    EXPECT_EQ(agent.news.dupebase.text(), "");
}

struct SaveCase {
    const char* name;
    std::size_t textLength;
    std::int32_t dupeSize;
    bool saved;
    std::size_t keptLength;
};

const SaveCase saveCases[] = {
    {"1024 characters are not saved", 1024, 64000, false, 0},
    {"1025 characters are", 1025, 64000, true, 1025},
    {"the newest dupe-size characters are kept", 20000, 16000, true, 16000},
    {"a limit below 16000 saves nothing", 20000, 15999, false, 0},
};

TEST(NewsDupebaseSaveTest, SizeRules) {
    for (const SaveCase& row : saveCases) {
        SCOPED_TRACE(row.name);
        TestHost host;
        AgentState agent;
        agent.programDir = host.path();
        std::string text;
        for (int i = 0; text.size() < row.textLength; ++i) text += "<" + std::to_string(i) + "@example.net>";
        text.resize(row.textLength);
        agent.news.dupebase.assign(text);
        agent.news.nntpDupeSize = row.dupeSize;
        ASSERT_EQ(saveNewsDupebase(agent), 1);
        if (!row.saved) {
            EXPECT_FALSE(host.exists("E-NEWS.IDX"));
            continue;
        }
        EXPECT_EQ(host.readFile("E-NEWS.IDX"), Header + text.substr(text.size() - row.keptLength));
    }
}

TEST_F(NewsDupebaseFileTest, ShorterContentLeavesNoOldBytesBehind) {
    host.writeFile("E-NEWS.IDX", Header + std::string(9000, 'x'));
    agent.news.dupebase.assign(std::string(2000, 'y'));
    agent.news.nntpDupeSize = 16000;
    ASSERT_EQ(saveNewsDupebase(agent), 1);
    EXPECT_EQ(host.readFile("E-NEWS.IDX"), Header + std::string(2000, 'y'));
}

TEST_F(NewsDupebaseFileTest, TestAndAddAddsOnlyWhatWasUnknown) {
    EXPECT_FALSE(dupebaseTestAndAdd(agent, "<a@x>"));
    EXPECT_TRUE(dupebaseTestAndAdd(agent, "<a@x>"));
    EXPECT_EQ(agent.news.dupebase.text(), "<a@x>");
    dupebaseRemove(agent, "<a@x>");
    EXPECT_FALSE(dupebaseTestAndAdd(agent, "<a@x>"));
}

}  // namespace
