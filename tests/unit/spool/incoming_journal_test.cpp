// The journal's recovery at the start, on journals as a crash leaves them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/AgentState.h"
#include "platform/Platform.h"
#include "spool/IncomingJournal.h"
#include "tests/support/TestHost.h"

namespace {

const std::string DupebaseHeader = "# TAVO/BWMAIL Dupebase, do not edit or delete! #\r\n";
const std::string UidlBaseHeader = "# TAVO/BWMAIL UIDL-Base, do not edit or delete! #\r\n";

class IncomingJournalTest : public testing::Test {
protected:
    void SetUp() override {
        agent.programDir = host.path();
        ASSERT_TRUE(platform::makeDirectory(host.pathOf("SPOOL")));
        spool = host.pathOf("SPOOL") + "\\";
    }
    std::vector<std::string> spoolNames() const { return platform::listDirectory(host.pathOf("SPOOL"), "*.*"); }
    std::string fileRecord(int number) const {
        std::string digits = "000" + std::to_string(number);
        return "F\t" + spool + "M" + digits + ".TMP\t" + spool + "M" + digits + ".MSG\n";
    }

    TestHost host;
    AgentState agent;
    std::string spool;
};

// A complete batch is carried out: its renames finished (a file already placed, and perhaps
// imported, is left alone), its entries entered once. A batch cut off before its closing line
// counts as never written, and so do its partial files.
TEST_F(IncomingJournalTest, CompleteBatchesAreCarriedOutAndATornOneIsNot) {
    host.writeFile("SPOOL/M0000.TMP", "placed at the start");
    host.writeFile("SPOOL/M0002.MSG", "someone else's");
    host.writeFile("SPOOL/M0002.TMP", "moves on to a free number");
    host.writeFile("SPOOL/M0003.TMP", "its batch is torn");
    host.writeFile("E-MAIL.IDX", DupebaseHeader + "<known@x>\r\n");
    agent.mailDupebase = "<known@x>\r\n";
    host.writeFile("E-MAIL.JNL", fileRecord(0) + fileRecord(1) + "E\tD\t<known@x>\nE\tD\t<a@x>\nE\tU\t<u1@ann.pop.tavo>\nC\n"
                                     + fileRecord(2) + "E\tP\t<u2@ann.pop.tavo>\nC\n" + fileRecord(3)
                                     + "E\tD\t<torn@x>\nC");

    recoverMailJournal(agent);
    removeUncommittedPartialFiles(agent, spool, "M");

    EXPECT_EQ(spoolNames(), (std::vector<std::string>{"M0000.MSG", "M0001.MSG", "M0002.MSG"}));
    EXPECT_EQ(host.readFile("SPOOL/M0000.MSG"), "placed at the start");
    EXPECT_EQ(host.readFile("SPOOL/M0001.MSG"), "moves on to a free number");
    EXPECT_EQ(host.readFile("SPOOL/M0002.MSG"), "someone else's");
    EXPECT_EQ(host.readFile("E-MAIL.IDX"), DupebaseHeader + "<known@x>\r\n<a@x>\r\n");
    EXPECT_EQ(host.readFile("E-MAIL.UID"), UidlBaseHeader + "<u1@ann.pop.tavo>\r\n");
    EXPECT_EQ(agent.mailDeletionsPending, std::set<std::string>{"<u2@ann.pop.tavo>"});
    // Only the pending deletion is kept; once it is carried out, the journal goes.
    EXPECT_EQ(host.readFile("E-MAIL.JNL"), "E\tP\t<u2@ann.pop.tavo>\nC\n");
    agent.mailDeletionsPending.clear();
    compactMailJournal(agent);
    EXPECT_FALSE(platform::fileExists(host.pathOf("E-MAIL.JNL")));
}

// Before any worker runs, every slot's partial files go; a news worker at its start removes only
// its own slot's, as the other news workers may be writing theirs.
TEST(PartialFilesTest, OnlyTheAgentsOwnPartialNamesAreRemoved) {
    const std::vector<std::string> names = {"M0007.TMP", "M0007.MSG", "MAIL.TMP",   "N0001.TMP", "M12345.TMP",
                                            "X0001.TMP", "M0008.T03", "M0009.T12", "M0010.TAB", "M0011.TXT"};
    struct Case {
        const char* name;
        int slot;   // NoSlot: any slot's
        std::vector<std::string> left;
    };
    const std::vector<Case> cases = {
        {"before any worker", NoSlot,
         {"M0007.MSG", "M0010.TAB", "M0011.TXT", "M12345.TMP", "MAIL.TMP", "N0001.TMP", "X0001.TMP"}},
        {"the news worker of slot 3", 3,
         {"M0007.MSG", "M0007.TMP", "M0009.T12", "M0010.TAB", "M0011.TXT", "M12345.TMP", "MAIL.TMP", "N0001.TMP",
          "X0001.TMP"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TestHost host;
        AgentState agent;
        ASSERT_TRUE(platform::makeDirectory(host.pathOf("SPOOL")));
        for (const std::string& name : names) host.writeFile("SPOOL/" + name, "x");
        std::string spool = host.pathOf("SPOOL") + "\\";
        if (test.slot == NoSlot) removeUncommittedPartialFiles(agent, spool, "M");
        else removeUncommittedPartialFiles(agent, spool, "M", test.slot);
        std::vector<std::string> left = platform::listDirectory(host.pathOf("SPOOL"), "*.*");
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, test.left);
    }
}

}  // namespace
