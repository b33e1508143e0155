// Q-RELAY fetching and posting news with a real INN on loopback ports, natively and under wine.
// Every test process starts its own INN (through the project's script) and each test uses groups
// of its own; a machine without INN fails these tests (it cannot prove the real path).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/RequestBase.h"
#include "platform/Platform.h"
#include "tests/e2e/E2eSupport.h"
#include "tests/e2e/NewsHost.h"
#include "tests/support/TestHost.h"
#include "tests/support/servers/InnServer.h"
#include "tests/support/servers/MailServers.h"

namespace fs = std::filesystem;

namespace {

InnServer& sharedInn() {
    static std::unique_ptr<InnServer> server = std::make_unique<InnServer>(std::vector<std::string>{"ann:secret"});
    return *server;
}

class NewsEndToEnd : public testing::TestWithParam<Target> {
protected:
    void SetUp() override {
        SKIP_UNLESS_BUILT(GetParam());
        ASSERT_TRUE(inn().started()) << "a private INN could not be started (install inn2): " << inn().startError();
    }
    static InnServer& inn() { return sharedInn(); }
    std::string group(const std::string& suffix) const {
        return uniqueGroup(suffix) + (GetParam() == Target::Win32 ? ".w" : ".n");
    }
    // A Message-ID of this test alone: a server refuses an ID it has seen, even in another group.
    std::string id(const std::string& local) const { return "<" + local + "@" + group("id") + ">"; }
    // Creates a group with count articles "<number>" of subject "article <number>".
    std::string groupWithArticles(const std::string& suffix, int count) {
        std::string name = group(suffix);
        EXPECT_TRUE(inn().newGroup(name));
        std::vector<std::string> batch;
        for (int number = 1; number <= count; ++number)
            batch.push_back(newsArticle("<" + std::to_string(number) + "." + name + "@example.net>", name,
                                        "article " + std::to_string(number)));
        EXPECT_TRUE(inn().post(batch));
        return name;
    }
};

TEST_P(NewsEndToEnd, NewArticlesBecomeRnewsRecordsAndThePointerMovesOn) {
    std::string name = group("a");
    ASSERT_TRUE(inn().newGroup(name));
    ASSERT_TRUE(inn().post({
        newsArticle(id("plain"), name, "plain"),
        // The server stores a body line "." and sends it as "..".
        newsArticle(id("dots"), name, "dots", "before\n.\n.x\nafter\n"),
        newsArticle(id("mode"), name, "mode", "X-BW-Mode: HdrOnly\nbody text\n", "X-BW-Mode: HdrOnly\n"),
    }));
    NewsHost news;
    news.configure("MAIN.BFG", inn().port(), {"NntpNewMax=0"});
    news.host.writeFile("MAIN.RC", "; my groups\r\n" + name + " 0\r\n");

    RunResult result = news.run(GetParam(), "MAIN.BFG");
    EXPECT_EQ(result.exitCode, 0) << news.log();
    std::vector<std::string> articles = news.articles();
    ASSERT_EQ(articles.size(), 3u) << news.log();
    EXPECT_NE(articles[0].find("Subject: plain\n"), std::string::npos) << articles[0];
    EXPECT_NE(articles[1].find("\n\nbefore\n.\n.x\nafter\n"), std::string::npos) << articles[1];
    // The mode header of the article's header is not stored; the same text in its body is.
    EXPECT_EQ(articles[2].find("\nX-BW-Mode: HdrOnly\n\n"), std::string::npos) << articles[2];
    EXPECT_NE(articles[2].find("\n\nX-BW-Mode: HdrOnly\nbody text\n"), std::string::npos) << articles[2];
    EXPECT_TRUE(news.logged("Security Violation (Backdoor attack), String removed!"));
    for (const std::string& article : articles) EXPECT_EQ(article.find('\r'), std::string::npos);

    EXPECT_EQ(news.host.readFile("MAIN.RC"), "; my groups\r\n" + name + " 3\r\n");
    EXPECT_TRUE(news.logged("-> New Article: 3, Dupes: 0, Filter: 0"));
    // The first run lists every group and reports them.
    std::string list = news.host.readFile("MAIN.BL");
    EXPECT_EQ(list.rfind("!new_groups:", 0), 0u) << list;
    EXPECT_NE(list.find("\r\n" + name + " "), std::string::npos) << list;
    std::vector<std::string> reports = news.files("SPOOL", "M????.MSG");
    ASSERT_EQ(reports.size(), 1u);
    std::string report = news.host.readFile("SPOOL/" + reports.front());
    EXPECT_EQ(report.rfind("HELO me\nRCPT TO: </\xAFTAVO>\nDATA\nDate: ", 0), 0u) << report;
    EXPECT_NE(report.find("\nSubject: New groups at 127.0.0.1\n"), std::string::npos) << report;
    EXPECT_NE(report.find("\n" + name + " "), std::string::npos) << report;

    // Nothing new: nothing fetched again.
    news.clearSpool();
    EXPECT_EQ(news.run(GetParam(), "MAIN.BFG").exitCode, 0) << news.log();
    EXPECT_TRUE(news.articles().empty());
    EXPECT_TRUE(news.logged("-> No new messages"));
}

struct PointerCase {
    const char* name;
    const char* pointer;
    std::vector<std::string> keys;
    std::vector<int> fetched;
    int storedPointer;
};

TEST_P(NewsEndToEnd, PointerRulesOnAGroupOfTen) {
    std::string name = groupWithArticles("ten", 10);
    const PointerCase cases[] = {
        {"a negative pointer asks for the newest", "-3", {}, {8, 9, 10}, 10},
        {"new-max passes over the older ones", "0", {"NntpNewMax=4"}, {7, 8, 9, 10}, 10},
        {"rescan only moves the pointer", "2", {"NntpRescan=Y"}, {}, 10},
        {"a pointer beyond the last falls back", "500", {}, {}, 10},
    };
    for (const PointerCase& row : cases) {
        SCOPED_TRACE(row.name);
        NewsHost news;
        std::string text = "NntpServer=127.0.0.1\r\nNntpPort=" + std::to_string(inn().port()) + "\r\nNntpList=N\r\n";
        for (const std::string& key : row.keys) text += key + "\r\n";
        news.host.writeFile("MAIN.BFG", text);
        news.host.writeFile("MAIN.RC", name + " " + row.pointer + "\r\n");
        EXPECT_EQ(news.run(GetParam(), "MAIN.BFG").exitCode, 0) << news.log();
        std::vector<std::string> articles = news.articles();
        ASSERT_EQ(articles.size(), row.fetched.size()) << news.log();
        for (std::size_t i = 0; i < articles.size(); ++i)
            EXPECT_NE(articles[i].find("Subject: article " + std::to_string(row.fetched[i]) + "\n"), std::string::npos);
        EXPECT_EQ(news.host.readFile("MAIN.RC"), name + " " + std::to_string(row.storedPointer) + "\r\n");
    }
}

TEST_P(NewsEndToEnd, TwoConfigurationsShareOneDupebase) {
    std::string first = group("one"), second = group("two");
    ASSERT_TRUE(inn().newGroup(first));
    ASSERT_TRUE(inn().newGroup(second));
    // Long IDs (a server takes up to 250 characters), so that the dupebase is long enough to be
    // saved at the end of the run.
    std::string padding(170, 'p');
    std::string crossposted = id("cross." + padding);
    ASSERT_TRUE(inn().post({
        newsArticle(crossposted, first + "," + second, "crossposted"),
        newsArticle(id("only1a." + padding), first, "only in one"),
        newsArticle(id("only1b." + padding), first, "also only in one"),
        newsArticle(id("only2a." + padding), second, "only in two"),
        newsArticle(id("only2b." + padding), second, "also only in two"),
    }));
    NewsHost news;
    news.makeDirectory("SPOOLA");
    news.makeDirectory("SPOOLB");
    news.configure("ONE.BFG", inn().port(), {"NntpSpool=SPOOLA", "NntpList=N"});
    news.configure("TWO.BFG", inn().port(), {"NntpSpool=SPOOLB", "NntpList=N"});
    news.host.writeFile("ONE.RC", first + " 0\r\n");
    news.host.writeFile("TWO.RC", second + " 0\r\n");

    EXPECT_EQ(news.run(GetParam(), "ONE.BFG TWO.BFG").exitCode, 0) << news.log();
    std::string all = news.allArticles("SPOOLA") + news.allArticles("SPOOLB");
    EXPECT_EQ(occurrences(all, "Message-ID: " + crossposted), 1u) << news.log();
    EXPECT_EQ(news.articles("SPOOLA").size() + news.articles("SPOOLB").size(), 5u);
    EXPECT_TRUE(news.logged("Dupes: 1"));
    std::string dupebase = news.host.readFile("E-NEWS.IDX");
    EXPECT_EQ(dupebase.rfind("# TAVO/BWNEWS Dupebase, do not edit or delete! #\r\n", 0), 0u) << dupebase;
    EXPECT_EQ(occurrences(dupebase, crossposted), 1u);

    // A later run of the first configuration alone from the start finds everything known.
    news.clearSpool("SPOOLA");
    news.host.writeFile("ONE.RC", first + " 0\r\n");
    EXPECT_EQ(news.run(GetParam(), "ONE.BFG").exitCode, 0) << news.log();
    EXPECT_TRUE(news.articles("SPOOLA").empty());
    EXPECT_TRUE(news.logged("-> New Article: 0, Dupes: 3, Filter: 0"));
}

TEST_P(NewsEndToEnd, HeaderOnlyGroupAndSizeLimitOnABrightwell2Host) {
    std::string headers = group("hdr"), limited = group("lim");
    ASSERT_TRUE(inn().newGroup(headers));
    ASSERT_TRUE(inn().newGroup(limited));
    ASSERT_TRUE(inn().post({
        newsArticle(id("h1"), headers, "header only", "body one\n", "References: <r1@x>  <r2@x>\n"),
        newsArticle(id("small"), limited, "small", "short\n"),
        newsArticle(id("big"), limited, "big", std::string(2000, 'b') + "\n"),
    }));
    NewsHost news;
    news.configure("MAIN.BFG", inn().port(), {"NntpList=N", "NntpMaxLen=1000"});
    news.host.writeFile("MAIN.RC", headers + " 0 hdronly\r\n" + limited + " 0\r\n");

    EXPECT_EQ(news.run(GetParam(), "MAIN.BFG").exitCode, 0) << news.log();
    std::string all = news.allArticles();
    EXPECT_NE(all.find("Subject: header only\nDate: Sat, 12 Dec 2026 12:00:00 +0000\nMessage-ID: " + id("h1") + "\n"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("References: <r1@x> <r2@x>\n"), std::string::npos) << all;
    EXPECT_NE(all.find("Path: localhost\nX-BW-Mode: HdrOnly\n\n"), std::string::npos) << all;
    EXPECT_EQ(all.find("body one"), std::string::npos);
    EXPECT_NE(all.find("Subject: small\n"), std::string::npos);
    EXPECT_EQ(all.find(std::string(2000, 'b')), std::string::npos);
    EXPECT_NE(all.find("Message-ID: " + id("big") + "\nLines: "), std::string::npos) << all;
    EXPECT_TRUE(news.logged("Header: " + id("big")));
    EXPECT_TRUE(news.logged("Reason: Article to long (Limit 1000)"));
    EXPECT_EQ(news.articles().size(), 3u);
    EXPECT_EQ(news.host.readFile("MAIN.RC"), headers + " 1 HdrOnly\r\n" + limited + " 2\r\n");
}

// "Ω" is byte 234 and "»" byte 175 of the host's code page. News rules see a group as its board
// name; the second rule's scope names no board of this test, so it never applies.
TEST_P(NewsEndToEnd, TheFilterDecidesPerArticleBeforeTheSizeLimit) {
    std::string name = group("flt");
    ASSERT_TRUE(inn().newGroup(name));
    ASSERT_TRUE(inn().post({
        newsArticle(id("keep"), name, "keep me"),
        newsArticle(id("sale"), name, "big SALE today"),
        newsArticle(id("letter"), name, "weekly newsletter", "letter body\n"),
        newsArticle(id("forced"), name, "forced through", std::string(2000, 'f') + "\n"),
        newsArticle(id("other"), name, "elsewhere SALE"),
    }));
    NewsHost news;
    news.host.writeFile("FILTER.SW", "--- ALLE\r\n"
                                     "\"*SALE*\" \xEAS \xAFSKIP\r\n"
                                     "\"*NEWSLETTER*\" \xEAS \xAFHEAD\r\n"
                                     "\"*FORCED*\" \xEAS \xAFRETR\r\n"
                                     "\"*ELSEWHERE*\" \xEAS \xAFRETR\r\n"
                                     "--- /NO/SUCH/BOARD\r\n"
                                     "\"*KEEP*\" \xEAS \xAFSKIP\r\n");
    news.configure("MAIN.BFG", inn().port(), {"NntpList=N", "NntpMaxLen=1000", "PPP_Killfile=FILTER.SW"});
    news.host.writeFile("MAIN.RC", name + " 0\r\n");

    EXPECT_EQ(news.run(GetParam(), "MAIN.BFG").exitCode, 0) << news.log();
    std::string all = news.allArticles();
    EXPECT_NE(all.find("Subject: keep me\n"), std::string::npos) << news.log();
    EXPECT_EQ(all.find("Subject: big SALE today\n"), std::string::npos);
    EXPECT_TRUE(news.logged("Filter: " + id("sale")));
    // The last matching rule decides: RETR after SKIP fetches.
    EXPECT_NE(all.find("Subject: elsewhere SALE\n"), std::string::npos);
    // HEAD keeps the header only; RETR fetches an article the size limit would have cut.
    EXPECT_NE(all.find("Message-ID: " + id("letter") + "\n"), std::string::npos);
    EXPECT_EQ(all.find("letter body"), std::string::npos);
    EXPECT_NE(all.find(std::string(2000, 'f')), std::string::npos);
    EXPECT_EQ(news.articles().size(), 4u) << news.log();
    EXPECT_TRUE(news.logged(", Filter: 1"));
    EXPECT_EQ(news.host.readFile("MAIN.RC"), name + " 5\r\n");
}

TEST_P(NewsEndToEnd, ALanthornHostFetchesAHeaderOnlyGroupWhole) {
    std::string name = group("lan");
    ASSERT_TRUE(inn().newGroup(name));
    ASSERT_TRUE(inn().post({newsArticle(id("lan"), name, "whole", std::string(50000, 'w') + "\n")}));
    NewsHost news(HostKind::Lanthorn);
    news.configure("MAIN.BFG", inn().port(), {"Client-NewsList=N"});
    news.host.writeFile("MAIN.RC", name + " 0 HDRONLY\r\n");

    EXPECT_EQ(news.run(GetParam(), "MAIN.BFG").exitCode, 0) << news.log();
    std::string all = news.allArticles();
    EXPECT_NE(all.find(std::string(50000, 'w')), std::string::npos);
    EXPECT_EQ(news.host.readFile("MAIN.RC"), name + " 1\r\n");
}

TEST_P(NewsEndToEnd, AnArticleOver128000BytesGoesThroughTheSwapFile) {
    std::string name = group("large");
    ASSERT_TRUE(inn().newGroup(name));
    std::string body;
    for (int line = 0; body.size() < 300000; ++line) body += "line " + std::to_string(line) + " " + std::string(60, 'x') + "\n";
    ASSERT_TRUE(inn().post({newsArticle(id("large"), name, "large", body),
                            newsArticle(id("after"), name, "after")}));
    NewsHost news;
    news.configure("MAIN.BFG", inn().port(), {"NntpList=N", "NntpMaxLen=0"});
    news.host.writeFile("MAIN.RC", name + " 0\r\n");

    EXPECT_EQ(news.run(GetParam(), "MAIN.BFG").exitCode, 0) << news.log();
    std::vector<std::string> articles = news.articles();
    ASSERT_EQ(articles.size(), 2u) << news.log();
    EXPECT_NE(articles[0].find("\n\n" + body), std::string::npos);
    EXPECT_EQ(articles[0].size(), articles[0].find("\n\n") + 2 + body.size());
    EXPECT_NE(articles[1].find("Subject: after\n"), std::string::npos);
    EXPECT_TRUE(news.files("", "E-NEWS.$$*").empty());
}

TEST_P(NewsEndToEnd, NewGroupsReportsOnlyGroupsCreatedAfterTheStamp) {
    std::string before = group("before"), after = group("after");
    ASSERT_TRUE(inn().newGroup(before));
    platform::sleepMs(1100);
    NewsHost news;
    news.configure("MAIN.BFG", inn().port(), {});
    news.host.writeFile("MAIN.RC", "");
    ASSERT_EQ(news.run(GetParam(), "MAIN.BFG").exitCode, 0) << news.log();
    std::string stamped = news.host.readFile("MAIN.BL");
    ASSERT_NE(stamped.find("\r\n" + before + " "), std::string::npos);
    news.clearSpool();

    platform::sleepMs(1100);
    ASSERT_TRUE(inn().newGroup(after));
    ASSERT_EQ(news.run(GetParam(), "MAIN.BFG").exitCode, 0) << news.log();
    std::string list = news.host.readFile("MAIN.BL");
    EXPECT_NE(list.find("\r\n" + after + " "), std::string::npos) << list;
    EXPECT_EQ(occurrences(list, "\r\n" + before + " "), 1u) << list;
    EXPECT_NE(list.substr(12, 13), stamped.substr(12, 13));
    EXPECT_EQ(list.substr(0, 12), "!new_groups:");
    std::vector<std::string> reports = news.files("SPOOL", "M????.MSG");
    ASSERT_EQ(reports.size(), 1u);
    std::string report = news.host.readFile("SPOOL/" + reports.front());
    EXPECT_NE(report.find("\n" + after + " "), std::string::npos) << report;
    EXPECT_EQ(report.find(before), std::string::npos) << report;
}

struct RequestCase {
    const char* name;
    HostKind host;
    const char* modeHeader;
    // The base afterwards: the served record, then the one whose article does not exist.
    std::vector<RequestRecord> after;
};

TEST_P(NewsEndToEnd, MessageIdRequestsAreServedAndMarkedDone) {
    std::string name = group("req");
    ASSERT_TRUE(inn().newGroup(name));
    ASSERT_TRUE(inn().post({newsArticle(id("wanted"), name, "wanted")}));
    const RequestCase cases[] = {
        {"Brightwell 2", HostKind::Brightwell2, "X-BW-Mode: Message-ID Request\n",
         {{1, 255, "main", id("wanted")}, {2, 1, "MAIN", id("missing")},
          {2, 0, "OTHER", id("wanted")}}},
        // A Lanthorn host's base loses its done records at the end of the run.
        {"Lanthorn", HostKind::Lanthorn, "X-BW-Mode: Unknown\n",
         {{2, 1, "MAIN", id("missing")}, {2, 0, "OTHER", id("wanted")}}},
    };
    for (const RequestCase& row : cases) {
        SCOPED_TRACE(row.name);
        NewsHost news(row.host);
        news.configure("MAIN.BFG", inn().port(), {row.host == HostKind::Lanthorn ? "Client-NewsList=N" : "NntpList=N"});
        news.host.writeFile("MAIN.RC", "");
        news.host.writeFile("REQUEST.ID", encodeRequestRecord({1, 0, "main", id("wanted")})
                                              + encodeRequestRecord({2, 0, "MAIN", id("missing")})
                                              + encodeRequestRecord({2, 0, "OTHER", id("wanted")}));
        EXPECT_EQ(news.run(GetParam(), "MAIN.BFG").exitCode, 0) << news.log();
        std::vector<std::string> articles = news.articles();
        ASSERT_EQ(articles.size(), 1u) << news.log();
        EXPECT_EQ(articles[0].rfind(row.modeHeader, 0), 0u) << articles[0];
        EXPECT_NE(articles[0].find("Subject: wanted\n"), std::string::npos);
        std::string base = news.host.readFile("REQUEST.ID");
        std::vector<RequestRecord> records;
        for (std::size_t at = 0; at + RequestRecordSize <= base.size(); at += RequestRecordSize)
            records.push_back(decodeRequestRecord(base.substr(at, RequestRecordSize)));
        EXPECT_EQ(records, row.after);
        EXPECT_TRUE(news.logged("Article " + id("missing") + " not found."));
    }
}

struct LoginCase {
    const char* name;
    std::string user;
    std::string password;
    int exitCode;
    const char* logText;
};

TEST_P(NewsEndToEnd, AuthinfoAgainstTheServerThatDemandsIt) {
    std::string name = groupWithArticles("auth", 2);
    const LoginCase cases[] = {
        {"right password", "ann", "secret", 0, "NNTP Connection established"},
        {"wrong password", "ann", "wrong", 1, "481"},
        {"no user", "", "", 0, "480"},
    };
    for (const LoginCase& row : cases) {
        SCOPED_TRACE(row.name);
        NewsHost news;
        news.configure("MAIN.BFG", inn().authPort(), {"NntpUser=" + row.user, "NntpPass=" + row.password});
        news.host.writeFile("MAIN.RC", name + " 0\r\n");
        EXPECT_EQ(news.run(GetParam(), "MAIN.BFG").exitCode, row.exitCode) << news.log();
        EXPECT_TRUE(news.logged(row.logText)) << news.log();
        EXPECT_EQ(news.articles().size(), row.exitCode == 0 && !row.user.empty() ? 2u : 0u) << news.log();
    }
}

// ---------------------------------------------------------------- posting

// A dupebase long enough to be saved at the end of a run.
std::string longDupebase() {
    return "# TAVO/BWNEWS Dupebase, do not edit or delete! #\r\n<filler." + std::string(1100, 'f') + "@example.net>";
}

struct ReplaceOwnCase {
    const char* name;
    HostKind host;
    const char* replaceOwn;
    const char* modeHeader;   // empty: the articles do not come back
    const char* clientLine;
};

TEST_P(NewsEndToEnd, PostedArticlesAreDeletedAndComeBackOnlyAsReplaceOwn) {
    const ReplaceOwnCase cases[] = {
        {"Brightwell 2 with ReplaceOwn", HostKind::Brightwell2, "Y", "X-BW-Mode: ReplaceOwn\n",
         "\nX-Nntp-Client: BWAgent/TAVO+ v2.90g (127.0.0.1); "},
        {"Brightwell 2 without ReplaceOwn", HostKind::Brightwell2, "N", "", ""},
        {"Lanthorn with ReplaceOwn", HostKind::Lanthorn, "Y", "X-BW-Mode: Lanthorn ReplaceOwn\n",
         "\nX-Nntp-Client: BWAgent/TAVO v2.90g (127.0.0.1); "},
    };
    int rowNumber = 0;
    for (const ReplaceOwnCase& row : cases) {
        SCOPED_TRACE(row.name);
        std::string suffix = "own" + std::to_string(++rowNumber);
        std::string name = group(suffix);
        ASSERT_TRUE(inn().newGroup(name));
        std::string first = id(suffix + ".first"), second = id(suffix + ".second");
        NewsHost news(row.host);
        news.configure("MAIN.BFG", inn().port(),
                       {row.host == HostKind::Lanthorn ? "Client-NewsList=N" : "NntpList=N",
                        "ReplaceOwn=" + std::string(row.replaceOwn)});
        news.host.writeFile("MAIN.RC", name + " 0\r\n");
        news.host.writeFile("E-NEWS.IDX", longDupebase());
        news.host.writeFile("SPOOL/n0001.OUT", outgoingArticle(first, name, "posted first"));
        news.host.writeFile("SPOOL/n0002.OUT", outgoingArticle(second, name, "posted second"));

        RunResult posting = news.post(GetParam(), "MAIN.BFG");
        EXPECT_EQ(posting.exitCode, 0) << news.log();
        EXPECT_TRUE(news.files("SPOOL", "n????.OUT").empty()) << news.log();
        EXPECT_TRUE(news.logged("Article received")) << news.log();
        std::string dupebase = news.host.readFile("E-NEWS.IDX");
        EXPECT_EQ(occurrences(dupebase, first), 1u) << dupebase;
        EXPECT_EQ(occurrences(dupebase, second), 1u) << dupebase;
        news.clearSpool();

        // The next run sees them in the group, where the dupebase passes them over; only the
        // ReplaceOwn requests bring them back.
        EXPECT_EQ(news.run(GetParam(), "MAIN.BFG").exitCode, 0) << news.log();
        EXPECT_TRUE(news.logged("Dupes: 2")) << news.log();
        std::vector<std::string> articles = news.articles();
        if (std::string(row.modeHeader).empty()) {
            EXPECT_TRUE(articles.empty()) << news.log();
            continue;
        }
        ASSERT_EQ(articles.size(), 2u) << news.log();
        for (const std::string& article : articles) {
            EXPECT_EQ(article.rfind(row.modeHeader, 0), 0u) << article;
            EXPECT_NE(article.find("\nX-Newsreader: "), std::string::npos) << article;
            EXPECT_NE(article.find(", via NNTP" + std::string(row.clientLine)), std::string::npos) << article;
            // The server undid the dot-stuffing; the signature separator kept its blank.
            EXPECT_NE(article.find("\n\nfirst line\n.\n-- \nsignature\n"), std::string::npos) << article;
        }
        EXPECT_NE(articles[0].find("Message-ID: " + first), std::string::npos);
        EXPECT_NE(articles[1].find("Message-ID: " + second), std::string::npos);
    }
}

TEST_P(NewsEndToEnd, ARefusedArticleStaysAndTheNextIsPosted) {
    std::string name = group("refused");
    ASSERT_TRUE(inn().newGroup(name));
    NewsHost news;
    news.configure("MAIN.BFG", inn().port(), {"NntpList=N"});
    news.host.writeFile("MAIN.RC", "");
    std::string refused = outgoingArticle(id("refused"), group("nowhere"), "to a group that does not exist");
    news.host.writeFile("SPOOL/n0001.OUT", refused);
    news.host.writeFile("SPOOL/n0002.OUT", outgoingArticle(id("accepted"), name, "accepted"));

    EXPECT_EQ(news.post(GetParam(), "MAIN.BFG").exitCode, 1) << news.log();
    EXPECT_EQ(news.files("SPOOL", "n????.OUT"), std::vector<std::string>{"n0001.OUT"}) << news.log();
    EXPECT_EQ(news.host.readFile("SPOOL/n0001.OUT"), refused);
    EXPECT_TRUE(news.logged("#2: 441 ")) << news.log();
    EXPECT_TRUE(news.logged("Article file n0001.OUT kept: refused by the server")) << news.log();
    EXPECT_TRUE(news.logged("Article received " + id("accepted"))) << news.log();
}

// Articles whose answer was lost in an earlier run (the mark file beside them says so): the one
// the server has is counted as posted, not offered twice; the one it lacks is posted. An article
// without a Message-ID is posted too, and the server gives it one.
TEST_P(NewsEndToEnd, AnArticleWhoseAnswerWasLostIsAskedForAndOneWithoutIdIsPosted) {
    std::string name = group("lost240");
    ASSERT_TRUE(inn().newGroup(name));
    std::string arrived = id("lost240.arrived"), missing = id("lost240.missing");
    ASSERT_TRUE(inn().post({newsArticle(arrived, name, "arrived before its answer was lost")}));
    NewsHost news;
    news.configure("MAIN.BFG", inn().port(), {"NntpList=N"});
    news.host.writeFile("MAIN.RC", "");
    news.host.writeFile("SPOOL/n0001.OUT", outgoingArticle(arrived, name, "arrived before its answer was lost"));
    news.host.writeFile("SPOOL/n0001.SNT", "");
    news.host.writeFile("E-NEWS.IDX", longDupebase());
    news.host.writeFile("SPOOL/n0002.OUT", outgoingArticle(missing, name, "never arrived"));
    news.host.writeFile("SPOOL/n0002.SNT", "");
    news.host.writeFile("SPOOL/n0003.OUT", "Newsgroups: " + name + "\nFrom: Ann <ann@example.net>\nSubject: no id\n\nbody\n");

    EXPECT_EQ(news.post(GetParam(), "MAIN.BFG").exitCode, 0) << news.log();
    EXPECT_TRUE(news.files("SPOOL", "n????.*").empty()) << news.log();
    EXPECT_TRUE(news.logged("Article " + arrived + " of n0001.OUT is on the server already")) << news.log();
    EXPECT_TRUE(news.logged("Article received " + missing)) << news.log();
    EXPECT_FALSE(news.logged("kept")) << news.log();
    // Both IDs are dupes now.
    std::string dupebase = news.host.readFile("E-NEWS.IDX");
    EXPECT_EQ(occurrences(dupebase, arrived), 1u) << dupebase;
    EXPECT_EQ(occurrences(dupebase, missing), 1u) << dupebase;

    // The group holds each article once, the one without an ID under the server's own.
    news.host.writeFile("MAIN.RC", name + " 0\r\n");
    news.host.writeFile("E-NEWS.IDX", "");
    EXPECT_EQ(news.run(GetParam(), "MAIN.BFG").exitCode, 0) << news.log();
    std::string all = news.allArticles();
    EXPECT_EQ(occurrences(all, "Message-ID: " + arrived), 1u) << all;
    EXPECT_EQ(occurrences(all, "Message-ID: " + missing), 1u) << all;
    EXPECT_EQ(occurrences(all, "Subject: no id"), 1u) << all;
}

TEST_P(NewsEndToEnd, NoPostKeepsTheFilesAndARequestForEveryBoxGetsAConnectionOfItsOwn) {
    std::string name = group("star");
    ASSERT_TRUE(inn().newGroup(name));
    ASSERT_TRUE(inn().post({newsArticle(id("wanted"), name, "wanted")}));
    NewsHost news;
    news.configure("MAIN.BFG", inn().port(), {"NntpList=N"});
    news.host.writeFile("MAIN.RC", "");
    std::string waiting = outgoingArticle(id("waiting"), name, "waiting");
    news.host.writeFile("SPOOL/n0001.OUT", waiting);
    news.host.writeFile("REQUEST.ID", encodeRequestRecord({1, 0, "*", id("wanted")}));

    EXPECT_EQ(news.post(GetParam(), "MAIN.BFG", " /NOPOST").exitCode, 0) << news.log();
    EXPECT_EQ(news.host.readFile("SPOOL/n0001.OUT"), waiting);
    EXPECT_FALSE(news.logged("Posting: ")) << news.log();
    // The posting worker had no connection until the request needed one.
    EXPECT_EQ(occurrences(news.log(), "#2: NNTP Starting to 127.0.0.1"), 1u) << news.log();
    std::vector<std::string> articles = news.articles();
    ASSERT_EQ(articles.size(), 1u) << news.log();
    EXPECT_EQ(articles[0].rfind("X-BW-Mode: Message-ID Request\n", 0), 0u) << articles[0];
    EXPECT_EQ(decodeRequestRecord(news.host.readFile("REQUEST.ID")), (RequestRecord{1, 255, "*", id("wanted")}));

    // With the request done there is nothing to connect for.
    EXPECT_EQ(news.post(GetParam(), "MAIN.BFG", " /NOPOST").exitCode, 0) << news.log();
    EXPECT_EQ(occurrences(news.log(), "#2: NNTP Starting to 127.0.0.1"), 1u) << news.log();
}

TEST_P(NewsEndToEnd, SlotTwoSendsTheMailFirstAndThenPostsTheNews) {
    Dovecot dovecot({"reader:secret"});
    ASSERT_TRUE(dovecot.started()) << dovecot.startError();
    Postfix postfix(dovecot);
    ASSERT_TRUE(postfix.started()) << postfix.startError();
    std::string name = group("slot2");
    ASSERT_TRUE(inn().newGroup(name));
    NewsHost news;
    news.makeDirectory("OUT");
    news.makeDirectory("IN");
    news.configure("MAIN.BFG", inn().port(),
                   {"NntpList=N", "SmtpServer=127.0.0.1", "SmtpPort=" + std::to_string(postfix.port()), "SmtpSpool=OUT",
                    "SmtpTimeOut=20", "Pop3Spool=IN"});
    news.host.writeFile("MAIN.RC", "");
    news.host.writeFile("OUT/M0001.OUT", "HELO ann.example.net\nMAIL FROM:<ann@example.net>\nRCPT TO:<reader@example.test>\n"
                                         "DATA\nFrom: Ann <ann@example.net>\nTo: reader@example.test\nSubject: mail\n\n"
                                         "Hello.\n.\nQUIT\n");
    news.host.writeFile("SPOOL/n0001.OUT", outgoingArticle(id("after.mail"), name, "after the mail"));

    RunResult result = runAgent(news.host, GetParam(), "MAIN.BFG /NOPOP3");
    EXPECT_EQ(result.exitCode, 0) << news.log();
    EXPECT_TRUE(news.files("OUT", "*.*").empty()) << news.log();
    EXPECT_TRUE(news.files("SPOOL", "n????.OUT").empty()) << news.log();
    EXPECT_TRUE(waitForMessages(dovecot, "reader", 1)) << postfix.log();
    std::string log = news.log();
    std::size_t mailSent = log.find("#2: SMTP to 127.0.0.1 disconnected");
    std::size_t posted = log.find("#2: Posting: ");
    ASSERT_NE(mailSent, std::string::npos) << log;
    ASSERT_NE(posted, std::string::npos) << log;
    EXPECT_LT(mailSent, posted) << log;
}

INSTANTIATE_TEST_SUITE_P(Targets, NewsEndToEnd, testing::ValuesIn(allTargets()), TargetParamName());

}  // namespace
