// The partial spool files a run cut short left behind go at the next start, from the POP3 spool and
// from the news spool of every news configuration of the run; nothing else in them is touched.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/PartialFiles.h"
#include "core/AgentState.h"
#include "core/Configuration.h"
#include "platform/Platform.h"
#include "tests/support/TestHost.h"

namespace {

struct NewsCase {
    const char* name;
    int newsEnabled;
    std::vector<std::string> newsLeft;   // in both news spools
};

TEST(LeftPartialFiles, GoFromTheMailSpoolAndTheNewsSpoolOfEveryConfiguration) {
    // A fetched article and a new-groups report cut short; beside them what stays: finished spool
    // files, an outgoing article and the mark of one whose answer was lost.
    const std::vector<std::string> newsFiles = {"N0001.TMP", "M0002.TMP", "N0003.MSG", "n0004.OUT", "n0004.SNT"};
    const std::vector<std::string> kept = {"N0003.MSG", "n0004.OUT", "n0004.SNT"};
    const NewsCase cases[] = {
        {"news in this run", 1, kept},
        {"no news in this run: its spools are left alone", 0, newsFiles},
    };
    for (const NewsCase& row : cases) {
        SCOPED_TRACE(row.name);
        TestHost host;
        CurrentDirectoryScope inHost(host.path());
        host.configure("MAIN.BFG", {"Pop3Server=pop.example.net", "Pop3Spool=INBOX", "NntpSpool=NEWS"});
        host.configure("OTHER.BFG", {"NntpSpool=NEWS2"});
        for (const char* name : {"M0001.TMP", "M0002.MSG"}) host.writeFile(std::string("INBOX/") + name, "x");
        for (const char* spool : {"NEWS/", "NEWS2/"})
            for (const std::string& name : newsFiles) host.writeFile(spool + name, "x");
        AgentState agent;
        agent.programDir = host.path();
        agent.hostKind = HostKind::Brightwell2;
        agent.newsEnabled = row.newsEnabled;
        agent.newsConfigCount = 2;
        ASSERT_EQ(readConfiguration(agent, "MAIN.BFG", Pop3Slot), 1);

        removeLeftPartialFiles(agent, {"MAIN.BFG", "OTHER.BFG"});

        EXPECT_EQ(platform::listDirectory(host.pathOf("INBOX"), "*.*"), std::vector<std::string>{"M0002.MSG"});
        for (const char* spool : {"NEWS", "NEWS2"}) {
            std::vector<std::string> left = platform::listDirectory(host.pathOf(spool), "*.*");
            std::sort(left.begin(), left.end());
            std::vector<std::string> expected = row.newsLeft;
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(left, expected) << spool;
        }
    }
}

}  // namespace
