#include <gtest/gtest.h>

#include <string>

#include "core/AgentState.h"
#include "core/LogFiles.h"
#include "pop3/KeyIndex.h"
#include "core/MailBases.h"
#include "tests/support/TestHost.h"

namespace {

const std::string DupebaseHeader = "# TAVO/BWMAIL Dupebase, do not edit or delete! #\r\n";
const std::string UidlBaseHeader = "# TAVO/BWMAIL UIDL-Base, do not edit or delete! #\r\n";

class MailBasesTest : public testing::Test {
protected:
    void SetUp() override { agent.programDir = host.path(); }
    TestHost host;
    AgentState agent;
};

// The host reads and writes these files too: what it wrote loads entry for entry, and what the
// program saves is the host's layout and loads back unchanged.
TEST_F(MailBasesTest, FilesAsTheHostWritesThemLoadAndSavedFilesLoadBack) {
    host.writeFile("E-MAIL.IDX", DupebaseHeader + "<a@x>\r\n<b@x>\r\n");
    host.writeFile("E-MAIL.UID", UidlBaseHeader + "<1@u.pop.tavo>\r\n");
    ASSERT_EQ(loadMailDupebase(agent), 1);
    ASSERT_EQ(loadUidlBase(agent), 1);
    EXPECT_EQ(agent.mailDupebase, "<a@x>\r\n<b@x>\r\n");
    EXPECT_EQ(agent.uidlBase, "<1@u.pop.tavo>\r\n");

    agent.mailDupebase += "<c@x>\r\n";
    agent.uidlBase += "<2@u.pop.tavo>\r\n";
    ASSERT_EQ(saveMailDupebase(agent), 1);
    ASSERT_EQ(saveUidlBase(agent), 1);
    agent.mailDupebase.clear();
    agent.uidlBase.clear();
    ASSERT_EQ(loadMailDupebase(agent), 1);
    ASSERT_EQ(loadUidlBase(agent), 1);
    EXPECT_EQ(agent.mailDupebase, "<a@x>\r\n<b@x>\r\n<c@x>\r\n");
    EXPECT_EQ(agent.uidlBase, "<1@u.pop.tavo>\r\n<2@u.pop.tavo>\r\n");
}

TEST_F(MailBasesTest, SavedFilesBeginWithTheirHeaderLine) {
    agent.mailDupebase = "<a@x>\r\n";
    agent.uidlBase = "<1@u.pop.tavo>\r\n";
    ASSERT_EQ(saveUidlBase(agent), 1);
    ASSERT_EQ(saveMailDupebase(agent), 1);
    EXPECT_EQ(host.readFile("E-MAIL.IDX"), DupebaseHeader + "<a@x>\r\n");
    EXPECT_EQ(host.readFile("E-MAIL.UID"), UidlBaseHeader + "<1@u.pop.tavo>\r\n");
}

TEST_F(MailBasesTest, MissingFilesLoadEmptyAndExistAfterSaving) {
    agent.mailDupebase = "stale";
    ASSERT_EQ(loadMailDupebase(agent), 1);
    ASSERT_EQ(loadUidlBase(agent), 1);
    EXPECT_EQ(agent.mailDupebase, "");
    EXPECT_EQ(agent.uidlBase, "");
    agent.mailDupebase += "<new@x>\r\n";
    ASSERT_EQ(saveMailDupebase(agent), 1);
    EXPECT_EQ(host.readFile("E-MAIL.IDX"), DupebaseHeader + "<new@x>\r\n");
}

TEST_F(MailBasesTest, SavingKeepsTheLast64000CharactersAndLoadingGivesExactlyThem) {
    std::string text;
    for (int i = 0; text.size() < 70000; ++i)
        text += "<" + std::to_string(i) + "@example.net>\r\n";
    agent.mailDupebase = text;
    ASSERT_EQ(saveMailDupebase(agent), 1);
    std::string tail = text.substr(text.size() - 64000);
    EXPECT_EQ(host.readFile("E-MAIL.IDX"), DupebaseHeader + tail);
    agent.mailDupebase.clear();
    ASSERT_EQ(loadMailDupebase(agent), 1);
    EXPECT_EQ(agent.mailDupebase, tail);
}

TEST_F(MailBasesTest, ShorterContentLeavesNoOldBytesBehind) {
    agent.uidlBase = std::string(5000, 'x');
    ASSERT_EQ(saveUidlBase(agent), 1);
    agent.uidlBase = "<1@u.s.tavo>\r\n";
    ASSERT_EQ(saveUidlBase(agent), 1);
    EXPECT_EQ(host.readFile("E-MAIL.UID"), UidlBaseHeader + "<1@u.s.tavo>\r\n");
}

TEST_F(MailBasesTest, LoadingSkipsTheFirstBytesWhateverTheyHold) {
    host.writeFile("E-MAIL.IDX", "# short header #\r\n<first@example.net>\r\n<second@x>\r\n");
    ASSERT_EQ(loadMailDupebase(agent), 1);
    // 50 bytes skipped: the beginning of the first entry is lost.
    std::string content = "# short header #\r\n<first@example.net>\r\n<second@x>\r\n";
    EXPECT_EQ(agent.mailDupebase, content.substr(50));
}

TEST_F(MailBasesTest, BaseThatCannotBeOpenedIsLoggedAndLeftEmpty) {
    agent.log.debugMode = true;
    openLogFile(agent, LogFileRole::Agent, host.pathOf("TAVO.LOG"));
    host.writeFile("E-MAIL.UID/blocker", "a directory stands where the base should be");
    agent.uidlBase = "old";
    EXPECT_EQ(loadUidlBase(agent), 0);
    EXPECT_EQ(agent.uidlBase, "");
    EXPECT_EQ(saveUidlBase(agent), 0);
    closeLogFiles(agent);
    EXPECT_NE(host.readFile("TAVO.LOG").find(") Opening " + host.path()), std::string::npos);
}

// ---------------------------------------------------------------- lookups

TEST(KeyIndexTest, AnswersLikeASubstringSearchOfTheText) {
    std::string text = "ample.net>\r\n<one@example.net>\r\n<two@example.net> trailing\r\nbare@id\r\n";
    KeyIndex index(text);
    const std::vector<std::pair<std::string, bool>> cases = {
        {"<one@example.net>", true},      // a whole entry
        {"one@example.net", true},        // inside a longer stored one
        {"<two@example.net>", true},      // inside an irregular line
        {"ample.net>", true},             // the cut front entry
        {"<ample.net>", false},
        {"<three@example.net>", false},
        {"<one@example.ne>", false},
        {"bare@id", true},
        {"<bare@id>", false},
        {"net>\r\n<one", true},           // spans a line break: still a plain substring search
        {"", true},
    };
    for (const auto& [key, expected] : cases) {
        EXPECT_EQ(index.contains(key), expected) << key;
        EXPECT_EQ(text.find(key) != std::string::npos, expected) << key;
    }
}

TEST(KeyIndexTest, EmptyTextHoldsOnlyTheEmptyKey) {
    std::string text;
    KeyIndex index(text);
    for (const std::string& key : {std::string(), std::string("<one@example.net>"), std::string("bare")})
        EXPECT_EQ(index.contains(key), text.find(key) != std::string::npos) << key;
}

TEST(KeyIndexTest, AddedKeysAreFoundAndAppendedInStoredForm) {
    std::string text;
    KeyIndex index(text);
    index.add("<1@u.pop.tavo>");
    index.add("<2@u.pop.tavo>");
    EXPECT_EQ(text, "<1@u.pop.tavo>\r\n<2@u.pop.tavo>\r\n");
    EXPECT_TRUE(index.contains("<2@u.pop.tavo>"));
    EXPECT_FALSE(index.contains("<3@u.pop.tavo>"));
}

TEST(KeyIndexTest, TextWithoutFinalLineBreakJoinsItsLastLineWithTheNextKey) {
    std::string text = "<hand@edit>";
    KeyIndex index(text);
    index.add("<k@x>");
    EXPECT_EQ(text, "<hand@edit><k@x>\r\n");
    EXPECT_TRUE(index.contains("<k@x>"));
    EXPECT_TRUE(index.contains("<hand@edit>"));
    EXPECT_FALSE(index.contains("<hand@edit><k@x>x"));
}

}  // namespace
