// The group-list file (".BL") of a list update: the new file is the old one with the new stamp and
// the lines added, and it takes the old one's place only when complete, so a crash at any step
// leaves the old list or the new one, never a cut one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/AgentState.h"
#include "core/LogFiles.h"
#include "core/Text.h"
#include "net/LineConnection.h"
#include "nntp/GroupList.h"
#include "nntp/NewsWorker.h"
#include "platform/Platform.h"
#include "tests/support/FaultySpoolStorage.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/TestHost.h"

namespace {

using Answer = ScriptStep::Answer;
constexpr int Slot = 3;
constexpr std::string_view NewFirstLine = "!new_groups:261213 120000";

// The old file as the in-place update made it: the lines appended after the old content, then the
// new first line written over its first bytes.
TEST(GroupListCopyTest, TheNewFileIsTheOldOneWithTheLinesAddedAndTheNewFirstLineOverIt) {
    struct Case {
        const char* name;
        std::string old;
        bool created;
        std::string expected;
    };
    const std::string added = "new.one 5 1 y\r\nnew.two 3 1 y\r\n";
    const std::vector<Case> cases = {
        {"a list updated", "!new_groups:260101 000000\r\nold.one 9 1 y\r\n", false,
         std::string(NewFirstLine) + "\r\nold.one 9 1 y\r\n" + added},
        {"a list created", "", true, std::string(NewFirstLine) + "\r\n" + added},
        {"a file shorter than its first line", "garbage", false,
         std::string(NewFirstLine) + ("garbage" + added).substr(NewFirstLine.size())},
        {"a file of a first line alone", "!new_groups:260101 000000", false, std::string(NewFirstLine) + added},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TestHost host;
        AgentState agent;
        host.writeFile("MAIN.BL", test.old);
        platform::File old = platform::File::open(host.pathOf("MAIN.BL"), platform::File::Mode::Read);
        {
            GroupListCopy copy(agent, host.pathOf("MAIN.BL"), Slot, NewFirstLine);
            if (test.created) copy.add(std::string(NewFirstLine) + "\r\n");
            else copy.addFileFromStart(old);
            old.close();
            copy.add("new.one 5 1 y\r\n");
            copy.add("new.two 3 1 y\r\n");
            ASSERT_TRUE(copy.makeDurable());
            EXPECT_EQ(host.readFile("MAIN.BL"), test.old) << "the old file stays until the new one is complete";
            ASSERT_TRUE(copy.replace());
        }
        EXPECT_EQ(host.readFile("MAIN.BL"), test.expected);
        EXPECT_EQ(platform::listDirectory(host.path(), "MAIN.*"), std::vector<std::string>{"MAIN.BL"});
    }
}

const std::string OldList = "!new_groups:260101 000000\r\nold.one 9 1 y\r\nold.two 4 1 y\r\n";
const std::string NewGroups = "new.one 5 1 y\r\nnew.two 3 1 y\r\n";

// A server that has two new groups since the old stamp, and none since a later one.
Answer newsAnswer(const std::string& line) {
    if (line == "QUIT") return {"205 bye\r\n", Answer::Then::End};
    if (line == "NEWGROUPS 260101 000000") return {"231 new groups follow\r\n" + NewGroups + ".\r\n"};
    if (startsWith(line, "NEWGROUPS ")) return {"231 new groups follow\r\n.\r\n"};
    return {"500 what?\r\n"};
}

// One start of the program with a list update; crashAfter 0: no crash. Returns the steps taken.
int runOnce(TestHost& host, int crashAfter, FaultySpoolStorage::Loss loss = FaultySpoolStorage::Loss::Unflushed) {
    AgentState agent;
    FaultySpoolStorage storage;
    agent.programDir = host.path();
    agent.hostKind = HostKind::Brightwell2;
    agent.spoolStorage = &storage;
    openLogFile(agent, LogFileRole::Agent, host.pathOf("TAVO.LOG"));
    ScriptedServer server({script::sendLine("200 news.example.net ready (posting ok)"), script::serve(newsAnswer)});
    host.writeFile("MAIN.BFG", "NntpServer=127.0.0.1\r\nNntpPort=" + std::to_string(server.port())
                                   + "\r\nNntpTimeOut=5\r\nNntpList=Y\r\n");
    agent.slots[Slot].configName.set("MAIN.BFG");
    storage.crashAfter(crashAfter, loss);
    storage.onCrash = [&agent] { killConnection(agent, agent.slots[Slot].socket.load()); };
    {
        CurrentDirectoryScope inHost(host.path());
        newsWorkerMain(agent, Slot);
    }
    server.waitFinished();
    closeLogFiles(agent);
    return storage.steps();
}

// The list's lines after the first line; the first line must be one.
std::string groupLines(const std::string& list) {
    EXPECT_EQ(list.rfind("!new_groups:", 0), 0u) << list;
    return list.size() < NewFirstLine.size() ? list : list.substr(NewFirstLine.size());
}

// Files left that are neither the host's nor complete: partial names of the host's files and of
// the spool.
std::vector<std::string> partialFiles(TestHost& host) {
    std::vector<std::string> partial = platform::listDirectory(host.path(), "*.~*");
    for (const std::string& name : platform::listDirectory(host.pathOf("SPOOL"), "*.*"))
        if (name.size() < 4 || !equalsNoCase(name.substr(name.size() - 4), ".MSG")) partial.push_back(name);
    return partial;
}

TEST(GroupListCrashTest, AfterACrashAtAnyStepTheListIsTheOldOrTheNewOneAndTheRerunCompletesIt) {
    const std::string updatedLines = OldList.substr(NewFirstLine.size()) + NewGroups;
    int stepsOfAWholeRun = 0;
    {
        TestHost host;
        ASSERT_TRUE(platform::makeDirectory(host.pathOf("SPOOL")));
        host.writeFile("MAIN.RC", "");
        host.writeFile("MAIN.BL", OldList);
        stepsOfAWholeRun = runOnce(host, 0);
        ASSERT_EQ(groupLines(host.readFile("MAIN.BL")), updatedLines) << host.readFile("TAVO.LOG");
        ASSERT_NE(host.readFile("MAIN.BL"), OldList);
    }
    ASSERT_GT(stepsOfAWholeRun, 3);

    for (const CrashPoint& crash : everyCrashPoint(stepsOfAWholeRun)) {
        SCOPED_TRACE(crash.name());
        TestHost host;
        ASSERT_TRUE(platform::makeDirectory(host.pathOf("SPOOL")));
        host.writeFile("MAIN.RC", "");
        host.writeFile("MAIN.BL", OldList);
        runOnce(host, crash.afterStep, crash.loss);
        std::string afterCrash = host.readFile("MAIN.BL");
        if (afterCrash != OldList) {
            EXPECT_EQ(groupLines(afterCrash), updatedLines);
        }
        runOnce(host, 0);
        EXPECT_EQ(groupLines(host.readFile("MAIN.BL")), updatedLines);
        EXPECT_EQ(partialFiles(host), std::vector<std::string>{});
        EXPECT_GE(platform::listDirectory(host.pathOf("SPOOL"), "M????.MSG").size(), 1u)
            << "the new groups are reported at least once";
    }
}

}  // namespace
