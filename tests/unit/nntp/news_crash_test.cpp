// The news worker stopped after every single step it takes on the disk, by a power loss (what was
// not flushed is lost) or a kill (nothing is lost), then started again to its end: every article
// is in the news spool exactly once, and the pointers in the subscribed-groups file agree with it.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/AgentState.h"
#include "core/LogFiles.h"
#include "core/NewsDupebase.h"
#include "core/Text.h"
#include "net/LineConnection.h"
#include "nntp/NewsWorker.h"
#include "platform/Platform.h"
#include "spool/IncomingJournal.h"
#include "tests/support/FaultySpoolStorage.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/TestHost.h"

namespace {

using Answer = ScriptStep::Answer;
constexpr int Slot = 3;

const std::map<std::string, int> GroupSizes = {{"g", 3}, {"h", 2}};

std::string messageId(const std::string& group, int number) {
    return "<" + group + std::to_string(number) + "@example.net>";
}

// A news server with two groups, answering each command as it comes.
struct NewsServer {
    std::string group;

    Answer answer(const std::string& line) {
        std::vector<std::string> words = blankFields(line);
        std::string verb = words.empty() ? "" : words[0];
        if (verb == "QUIT")
            return {"205 bye\r\n", Answer::Then::End};
        if (verb == "GROUP" && words.size() == 2 && GroupSizes.count(words[1]) > 0) {
            group = words[1];
            int size = GroupSizes.at(group);
            return {"211 " + std::to_string(size) + " 1 " + std::to_string(size) + " " + group + "\r\n"};
        }
        if (verb == "XOVER" && words.size() == 2 && !group.empty()) {
            std::string range = words[1];
            int first = std::atoi(range.c_str());
            int last = std::atoi(range.substr(range.find('-') + 1).c_str());
            std::string bytes = "224 Overview follows\r\n";
            for (int n = std::max(first, 1); n <= std::min(last, GroupSizes.at(group)); ++n)
                bytes += std::to_string(n) + "\tsubject " + group + std::to_string(n)
                         + "\tAnn <ann@example.net>\tSat, 12 Dec 2026\t" + messageId(group, n) + "\t\t300\t5\r\n";
            return {bytes + ".\r\n"};
        }
        if (verb == "ARTICLE" && words.size() == 2 && !group.empty()) {
            int n = std::atoi(words[1].c_str());
            if (n < 1 || n > GroupSizes.at(group))
                return {"423 no such article\r\n"};
            return {"220 " + words[1] + " " + messageId(group, n) + " article\r\nFrom: Ann <ann@example.net>\r\n"
                    + "Subject: subject " + group + words[1] + "\r\nMessage-ID: " + messageId(group, n)
                    + "\r\n\r\nbody\r\n.\r\n"};
        }
        return {"500 what?\r\n"};
    }
};

// One start of the program: the news journal recovered as main does, the worker run. crashAfter
// 0: no crash. Returns the steps taken.
int runOnce(TestHost& host, int crashAfter, FaultySpoolStorage::Loss loss = FaultySpoolStorage::Loss::Unflushed) {
    AgentState agent;
    FaultySpoolStorage storage;
    agent.programDir = host.path();
    agent.hostKind = HostKind::Brightwell2;
    agent.spoolStorage = &storage;
    openLogFile(agent, LogFileRole::Agent, host.pathOf("TAVO.LOG"));
    NewsServer news;
    ScriptedServer server({script::sendLine("200 news.example.net ready (posting ok)"),
                           script::serve([&news](const std::string& line) { return news.answer(line); })});
    host.writeFile("MAIN.BFG", "NntpServer=127.0.0.1\r\nNntpPort=" + std::to_string(server.port())
                                   + "\r\nNntpTimeOut=5\r\nNntpList=N\r\nNntpNewMax=0\r\nNntpMaxLen=0\r\n");
    agent.slots[Slot].configName.set("MAIN.BFG");
    storage.crashAfter(crashAfter, loss);
    storage.onCrash = [&agent] { killConnection(agent, agent.slots[Slot].socket.load()); };
    {
        CurrentDirectoryScope inHost(host.path());
        loadNewsDupebase(agent);
        recoverNewsJournal(agent);
        newsWorkerMain(agent, Slot);
        if (!storage.crashed() && saveNewsDupebase(agent) == 1)
            removeNewsJournal(agent);
    }
    server.waitFinished();
    closeLogFiles(agent);
    return storage.steps();
}

// How often each article's Message-ID occurs in the spool files the host reads.
std::map<std::string, int> spooledArticles(TestHost& host) {
    std::map<std::string, int> counts;
    for (const std::string& name : platform::listDirectory(host.pathOf("SPOOL"), "N????.MSG")) {
        std::string content = host.readFile("SPOOL/" + name);
        for (const auto& [group, size] : GroupSizes)
            for (int n = 1; n <= size; ++n)
                if (content.find("Message-ID: " + messageId(group, n)) != std::string::npos)
                    ++counts[messageId(group, n)];
    }
    return counts;
}

// The files a run leaves that are not the host's: partial spool files and partial group files.
std::vector<std::string> partialFiles(TestHost& host) {
    std::vector<std::string> partial;
    for (const std::string& name : platform::listDirectory(host.pathOf("SPOOL"), "*.*"))
        if (name.size() < 4 || !equalsNoCase(name.substr(name.size() - 4), ".MSG"))
            partial.push_back(name);
    for (const std::string& name : platform::listDirectory(host.path(), "*.~*"))
        partial.push_back(name);
    return partial;
}

TEST(NewsCrashTest, AfterAKillAtAnyStepEveryArticleIsInTheSpoolExactlyOnce) {
    std::map<std::string, int> once;
    for (const auto& [group, size] : GroupSizes)
        for (int n = 1; n <= size; ++n)
            once[messageId(group, n)] = 1;
    int stepsOfAWholeRun = 0;
    {
        TestHost host;
        ASSERT_TRUE(platform::makeDirectory(host.pathOf("SPOOL")));
        host.writeFile("MAIN.RC", "g 0\r\nh 0\r\n");
        stepsOfAWholeRun = runOnce(host, 0);
        ASSERT_EQ(spooledArticles(host), once) << host.readFile("TAVO.LOG");
        ASSERT_EQ(host.readFile("MAIN.RC"), "g 3\r\nh 2\r\n");
    }
    ASSERT_GT(stepsOfAWholeRun, 4);

    for (const CrashPoint& crash : everyCrashPoint(stepsOfAWholeRun)) {
        SCOPED_TRACE(crash.name());
        TestHost host;
        ASSERT_TRUE(platform::makeDirectory(host.pathOf("SPOOL")));
        host.writeFile("MAIN.RC", "g 0\r\nh 0\r\n");
        runOnce(host, crash.afterStep, crash.loss);
        runOnce(host, 0);
        EXPECT_EQ(partialFiles(host), std::vector<std::string>{});
        runOnce(host, 0);
        EXPECT_EQ(spooledArticles(host), once);
        EXPECT_EQ(host.readFile("MAIN.RC"), "g 3\r\nh 2\r\n");
    }
}

}  // namespace
