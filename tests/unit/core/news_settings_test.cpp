/*
 * Checks readNewsKeys, which builds NewsSettings from configuration text, the configuration file
 * name, a host kind that picks which family of key names is read, a posting flag, and a directory
 * used as a spool fallback. It also covers configurationBaseName, raiseDupeSize and
 * articleQueueDepth, including their limits.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/AgentState.h"
#include "core/NewsSettings.h"

namespace {

// With no news keys a Brightwell2 host gets these defaults. The list and pointer files are the
// configuration name up to its first dot plus .BL and .RC, so MAIN.BFG gives MAIN.BL and MAIN.RC.
TEST(NewsSettingsTest, BrightwellDefaults) {
    NewsSettings news = readNewsKeys("; no news keys\r\n", "MAIN.BFG", HostKind::Brightwell2, 1, "C:\\HOST");
    EXPECT_EQ(news.configName, "MAIN.BFG");
    EXPECT_EQ(news.serverName, "");
    EXPECT_EQ(news.nntpPort, 119);
    EXPECT_EQ(news.nntpUser, "");
    EXPECT_EQ(news.nntpTimeOut, 15);
    EXPECT_EQ(news.nntpSpool, "SPOOL\\");
    EXPECT_EQ(news.nntpMaxLen, 32000);
    EXPECT_EQ(news.nntpNewMax, 500);
    EXPECT_EQ(news.nntpReportInfo, "/\xAFTAVO");
    EXPECT_EQ(news.nntpQueue, 5);
    EXPECT_EQ(news.nntpList, 1);
    EXPECT_EQ(news.nntpPosting, 1);
    EXPECT_EQ(news.nntpRescan, 0);
    EXPECT_EQ(news.replaceOwn, 0);
    EXPECT_EQ(news.nntpDupeSize, 64000);
    EXPECT_EQ(news.groupListFile, "MAIN.BL");
    EXPECT_EQ(news.groupPointerFile, "MAIN.RC");
}

// A Lanthorn host with no spool key takes the directory argument with a backslash appended, so
// C:\HOST becomes C:\HOST\. Its nntpMaxLen stays 0 rather than 32000.
TEST(NewsSettingsTest, LanthornDefaultsFallBackToTheCurrentDirectory) {
    NewsSettings news = readNewsKeys("", "NEWS.BFG", HostKind::Lanthorn, 1, "C:\\HOST");
    EXPECT_EQ(news.nntpSpool, "C:\\HOST\\");
    EXPECT_EQ(news.nntpMaxLen, 0);
    EXPECT_EQ(news.nntpNewMax, 500);
    EXPECT_EQ(news.groupListFile, "NEWS.BL");
}

// One host kind with a text that sets the same values in that kind's key names. The switches are
// written as N, J and on, to show which spellings read as off and on.
struct KeySetCase {
    const char* name;
    HostKind host;
    const char* text;
};

// The same settings written in each family's own key names.
const KeySetCase keySetCases[] = {
    {"Brightwell 2", HostKind::Brightwell2,
     "NntpServer=news.example.org\r\nNntpPort=41119\r\nNntpUser=ann\r\nNntpPass=secret\r\n"
     "NntpSpool=D:\\NEWS\r\nNntpNewMax=50\r\nNntpList=N\r\nNntpTimeOut=30\r\nNntpQueue=12\r\n"
     "NntpPosting=N\r\nNntpRescan=J\r\nReplaceOwn=on\r\nNntpReportInfo=ME\r\nNntpDupeSize=20000\r\n"},
    {"Lanthorn", HostKind::Lanthorn,
     "Client-NewsServer=news.example.org\r\nClient-NewsPort=41119\r\nClient-NewsUser=ann\r\n"
     "Client-NewsPassword=secret\r\nClient-NewsSpool=D:\\NEWS\r\nClient-NewsMax=50\r\nClient-NewsList=N\r\n"
     "NntpTimeOut=30\r\nNntpQueue=12\r\nNntpPosting=N\r\nNntpRescan=J\r\nReplaceOwn=on\r\n"
     "NntpReportInfo=ME\r\nNntpDupeSize=20000\r\nClient-Path=D:\\LANTHORN\\\r\n"},
};

// NntpPasswordCommand has the same name for both families and is returned as written, spaces
// included.
TEST(NewsSettingsTest, ThePasswordCommandIsOneKeyForBothFamilies) {
    for (HostKind host : {HostKind::Brightwell2, HostKind::Lanthorn}) {
        NewsSettings news = readNewsKeys("NntpPasswordCommand=pass show news\r\n", "NEWS.BFG", host, 1, "C:\\HOST");
        EXPECT_EQ(news.nntpPasswordCommand, "pass show news");
    }
}

TEST(NewsSettingsTest, EachFamilyReadsItsOwnKeyNames) {
    for (const KeySetCase& row : keySetCases) {
        SCOPED_TRACE(row.name);
        NewsSettings news = readNewsKeys(row.text, "NEWS.BFG", row.host, 1, "C:\\HOST");
        EXPECT_EQ(news.serverName, "news.example.org");
        EXPECT_EQ(news.nntpPort, 41119);
        EXPECT_EQ(news.nntpUser, "ann");
        EXPECT_EQ(news.nntpPass, "secret");
        EXPECT_EQ(news.nntpPasswordCommand, "");
        // A missing trailing backslash is added: D:\NEWS becomes D:\NEWS\.
        EXPECT_EQ(news.nntpSpool, "D:\\NEWS\\");
        EXPECT_EQ(news.nntpNewMax, 50);
        // N turns NntpList and NntpPosting off, while J and on turn NntpRescan and ReplaceOwn on.
        EXPECT_EQ(news.nntpList, 0);
        EXPECT_EQ(news.nntpTimeOut, 30);
        EXPECT_EQ(news.nntpQueue, 12);
        EXPECT_EQ(news.nntpPosting, 0);
        EXPECT_EQ(news.nntpRescan, 1);
        EXPECT_EQ(news.replaceOwn, 1);
        EXPECT_EQ(news.nntpReportInfo, "ME");
        EXPECT_EQ(news.nntpDupeSize, 20000);
        // Only a Lanthorn host keeps its lists in the Client-Path directory.
        std::string listDirectory = row.host == HostKind::Lanthorn ? "D:\\LANTHORN\\" : "";
        EXPECT_EQ(news.groupListFile, listDirectory + "NEWS.BL");
        EXPECT_EQ(news.groupPointerFile, listDirectory + "NEWS.RC");
    }
}

// The other family's key names are ignored, NntpMaxLen on Lanthorn included. HostKind::None reads
// no news keys and gets zero and empty values instead of either family's defaults.
TEST(NewsSettingsTest, OtherFamiliesKeyNamesAreNotRead) {
    NewsSettings brightwell = readNewsKeys("Client-NewsServer=x\r\n", "A.BFG", HostKind::Brightwell2, 1, ".");
    EXPECT_EQ(brightwell.serverName, "");
    NewsSettings lanthorn = readNewsKeys("NntpServer=x\r\nNntpMaxLen=10\r\n", "A.BFG", HostKind::Lanthorn, 1, ".");
    EXPECT_EQ(lanthorn.serverName, "");
    EXPECT_EQ(lanthorn.nntpMaxLen, 0);
    NewsSettings none = readNewsKeys("NntpServer=x\r\n", "A.BFG", HostKind::None, 1, ".");
    EXPECT_EQ(none.serverName, "");
    EXPECT_EQ(none.nntpQueue, 0);
    EXPECT_EQ(none.nntpSpool, "");
}

// Without a news spool key, a Lanthorn host uses Client-Spool before the directory argument.
TEST(NewsSettingsTest, LanthornSpoolFallsBackToClientSpool) {
    NewsSettings news = readNewsKeys("Client-Spool=E:\\SPOOL\\\r\n", "A.BFG", HostKind::Lanthorn, 1, ".");
    EXPECT_EQ(news.nntpSpool, "E:\\SPOOL\\");
}

// A posting argument of 0 forces nntpPosting to 0 even when the text enables it.
TEST(NewsSettingsTest, DisabledPostingWinsOverTheKey) {
    NewsSettings news = readNewsKeys("NntpPosting=Y\r\n", "A.BFG", HostKind::Brightwell2, 0, ".");
    EXPECT_EQ(news.nntpPosting, 0);
}

// The base name ends at the first dot, so MY.NEWS.BFG gives MY; a name without a dot is returned
// whole.
TEST(NewsSettingsTest, BaseNameEndsAtTheFirstDot) {
    NewsSettings news = readNewsKeys("", "MY.NEWS.BFG", HostKind::Brightwell2, 1, ".");
    EXPECT_EQ(news.groupListFile, "MY.BL");
    EXPECT_EQ(configurationBaseName("PLAIN"), "PLAIN");
}

// The result is the larger of the current and configured size, but at least 16000. 0 with 5000
// gives 16000, 32000 with 20000 keeps 32000, and -7 counts like any value below 16000.
TEST(NewsSettingsTest, DupeSizeTakesTheLargestAndAtLeast16000) {
    struct Row { std::int32_t before, configured, after; };
    const Row rows[] = {{0, 20000, 20000}, {20000, 32000, 32000}, {32000, 20000, 32000},
                        {0, 5000, 16000},  {0, -7, 16000},       {16000, 100000, 100000}};
    for (const Row& row : rows)
        EXPECT_EQ(raiseDupeSize(row.before, row.configured), row.after) << row.before << " " << row.configured;
}

// Clamped to 1 to 20: 0 and negative depths give 1, 50 gives 20, and 5 stays 5.
TEST(NewsSettingsTest, QueueDepthIsLimitedTo1To20) {
    EXPECT_EQ(articleQueueDepth(0), 1);
    EXPECT_EQ(articleQueueDepth(-3), 1);
    EXPECT_EQ(articleQueueDepth(5), 5);
    EXPECT_EQ(articleQueueDepth(50), 20);
}

}  // namespace
