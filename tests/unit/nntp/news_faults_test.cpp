// A news worker against a scripted server: the faults a real server will not produce on demand.
// Nothing may be stored twice or lost: every test looks at the spool files, the pointers and the
// dupebase together.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/AgentState.h"
#include "net/LineConnection.h"
#include "core/LogFiles.h"
#include "nntp/NewsWorker.h"
#include "platform/Platform.h"
#include "spool/IncomingJournal.h"
#include "tests/support/FaultySpoolStorage.h"
#include "tests/support/RnewsRecords.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/TestHost.h"

namespace {

using namespace script;

// The 200 greeting every script sends first, before the client's first command.
const std::string Greeting = "200 news.example.net ready (posting ok)";
// Slot 3 is why the log lines checked below carry the prefix BWAGENT#3.
constexpr int Slot = 3;

std::string overviewLine(int number, int size = 300) {
    return std::to_string(number) + "\tsubject " + std::to_string(number) + "\tAnn <ann@example.net>\tSat, 12 Dec 2026\t<"
           + std::to_string(number) + "@example.net>\t\t" + std::to_string(size) + "\t5\tXref: news g:"
           + std::to_string(number);
}

// Wraps the lines between the 224 status line and the lone dot that ends a multi-line answer.
std::string overview(const std::vector<std::string>& lines) {
    std::string bytes = "224 Overview follows\r\n";
    for (const std::string& line : lines) bytes += line + "\r\n";
    return bytes + ".\r\n";
}

// The subject "subject n" is what storedSubjects later reads back from the spool.
std::string articleBody(int number) {
    return "From: Ann <ann@example.net>\r\nSubject: subject " + std::to_string(number) + "\r\nMessage-ID: <"
           + std::to_string(number) + "@example.net>\r\n\r\nbody " + std::to_string(number) + "\r\n";
}

// A complete ARTICLE answer: the 220 status with number and ID, the article, then the terminating
// dot line.
std::string articleAnswer(int number) {
    return "220 " + std::to_string(number) + " <" + std::to_string(number) + "@example.net> article\r\n"
           + articleBody(number) + ".\r\n";
}

// Greeting and one group "g" with articles first..last, pointer at 0.
Script groupScript(int first, int last, Script rest) {
    // For first 1 and last 3 the GROUP answer is "211 3 1 3 g", and since the pointer starts at 0
    // the client must ask for "XOVER 1-3".
    Script steps = {sendLine(Greeting), expect("GROUP g"),
                    sendLine("211 " + std::to_string(last - first + 1) + " " + std::to_string(first) + " "
                             + std::to_string(last) + " g"),
                    expect("XOVER " + std::to_string(first) + "-" + std::to_string(last))};
    steps.insert(steps.end(), rest.begin(), rest.end());
    return steps;
}

// Each test gets a fresh host directory, an agent whose spool writes go through the faulty
// storage, and MAIN.RC holding a comment line and g at 0.
class NewsFaultsTest : public testing::Test {
protected:
    void SetUp() override {
        agent.programDir = host.path();
        agent.hostKind = HostKind::Brightwell2;
        // Debug mode is on so the detailed texts the tests look for reach the log.
        agent.log.debugMode = true;
        agent.spoolStorage = &storage;
        openLogFile(agent, LogFileRole::Agent, host.pathOf("TAVO.LOG"));
        ASSERT_TRUE(platform::makeDirectory(host.pathOf("SPOOL")));
        host.writeFile("MAIN.RC", "; groups\r\ng 0\r\n");
    }
    void TearDown() override { closeLogFiles(agent); }

    // Runs the worker against the script to its end and returns what the client sent.
    std::vector<std::string> run(ScriptedServer& server, const std::vector<std::string>& keys = {}) {
        // NntpList=N keeps the group-list update out of the run, and NntpNewMax=0 sets no limit.
        // Each extra key is appended on its own line.
        std::string text = "NntpServer=127.0.0.1\r\nNntpPort=" + std::to_string(server.port())
                           + "\r\nNntpTimeOut=5\r\nNntpList=N\r\nNntpNewMax=0\r\nNntpMaxLen=0\r\n";
        for (const std::string& key : keys) text += key + "\r\n";
        host.writeFile("MAIN.BFG", text);
        agent.slots[Slot].configName.set("MAIN.BFG");
        {
            // The worker runs with the host directory as its current directory, which is where the
            // bare name MAIN.BFG and the SPOOL directory are looked up.
            CurrentDirectoryScope inHost(host.path());
            newsWorkerMain(agent, Slot);
        }
        // An empty failures list means the client sent exactly the commands the script expected,
        // in order.
        EXPECT_TRUE(server.waitFinished());
        EXPECT_EQ(server.failures(), std::vector<std::string>{});
        return server.received();
    }
    std::string log() { return readAgentLog(agent, host, "TAVO.LOG"); }
    bool logged(const std::string& text) { return log().find(text) != std::string::npos; }
    std::vector<std::string> spoolNames() const {
        std::vector<std::string> names = platform::listDirectory(host.pathOf("SPOOL"), "*.*");
        std::sort(names.begin(), names.end());
        return names;
    }
    // The subjects of every stored article, in order; a malformed file fails the test.
    std::vector<std::string> storedSubjects() const {
        // Each spool file may hold several records; a file that does not parse as well-formed
        // records fails the test.
        std::vector<std::string> subjects;
        for (const std::string& name : spoolNames()) {
            RnewsRecords records = parseRnewsRecords(host.readFile("SPOOL/" + name));
            EXPECT_TRUE(records.wellFormed) << name;
            for (const std::string& article : records.articles) {
                std::size_t at = article.find("Subject: ");
                // Takes the text after "Subject: " (nine characters) up to the line end; stored
                // records end their lines in LF alone.
                subjects.push_back(article.substr(at + 9, article.find('\n', at) - at - 9));
            }
        }
        return subjects;
    }
    // The dupebase text is the IDs concatenated without separators, as the expected strings show.
    std::string dupebase() const { return agent.news.dupebase.text(); }

    // host is declared before agent and storage, so it exists when SetUp reads its path.
    TestHost host;
    AgentState agent;
    FaultySpoolStorage storage;
};

TEST_F(NewsFaultsTest, PipelinedArticlesAreStoredAndThePointerMovesToTheLast) {
    // With NntpQueue=2 the client sends ARTICLE 1 and 2 before the first answer and ARTICLE 3 only
    // after answer 1 arrives. The server then answers 2 and 3 in one write.
    ScriptedServer server(groupScript(1, 3, {sendRaw(overview({overviewLine(1), overviewLine(2), overviewLine(3)})),
                                             expect("ARTICLE 1"), expect("ARTICLE 2"), sendRaw(articleAnswer(1)),
                                             expect("ARTICLE 3"), sendRaw(articleAnswer(2) + articleAnswer(3)),
                                             expect("QUIT"), sendLine("205 bye")}));
    run(server, {"NntpQueue=2"});
    EXPECT_EQ(storedSubjects(), (std::vector<std::string>{"subject 1", "subject 2", "subject 3"}));
    EXPECT_EQ(host.readFile("MAIN.RC"), "; groups\r\ng 3\r\n");
    EXPECT_EQ(dupebase(), "<1@example.net><2@example.net><3@example.net>");
    EXPECT_EQ(agent.slots[Slot].failed.load(), 0);
    // 0 in failed and connected shows the slot ended without an error and with its connection
    // closed.
    EXPECT_EQ(agent.slots[Slot].connected.load(), 0);
}

// Escape while an article is on its way: it is kept, nothing more is asked, the pointer stops
// after it and the later articles stay unknown for the next run.
TEST_F(NewsFaultsTest, AnExitRequestKeepsTheArticleOnItsWayAndAsksNoMore) {
    // The 300 stall keeps article 1 in transit while the console thread sets the exit request.
    ScriptedServer server(groupScript(1, 3, {sendRaw(overview({overviewLine(1), overviewLine(2), overviewLine(3)})),
                                             expect("ARTICLE 1"), stall(300), sendRaw(articleAnswer(1)),
                                             expect("QUIT"), sendLine("205 bye")}));
    platform::Thread console;
    console.start([&] {
        while (server.received().size() < 3) platform::sleepMs(5);
        agent.exitRequested = 1;
    });
    run(server, {"NntpQueue=1"});
    console.join();
    EXPECT_EQ(storedSubjects(), std::vector<std::string>{"subject 1"});
    EXPECT_EQ(host.readFile("MAIN.RC"), "; groups\r\ng 1\r\n");
    EXPECT_EQ(dupebase(), "<1@example.net>");
    // 22 is the length of "Exit requested by User", so this checks only the start of the info
    // text.
    EXPECT_EQ(agent.slots[Slot].infoText.get().substr(0, 22), "Exit requested by User");
    EXPECT_TRUE(logged("BWAGENT#3: Exit requested by User")) << log();
}

// A fault while articles 1 to 3 of the overview are fetched: what is stored, where the pointer
// stops and which IDs stay in the dupebase.
struct MidRunFault {
    const char* name;
    Script answers;                     // after "XOVER 1-3"
    std::vector<std::string> keys;      // of the configuration
    std::vector<std::string> stored;    // subjects
    std::string pointer;                // g's line in MAIN.RC afterwards
    std::string dupebase;
    std::vector<std::string> logged;
};

// Runs the fixture once per MidRunFault row.
class NewsMidRunFaultTest : public NewsFaultsTest, public testing::WithParamInterface<MidRunFault> {};

TEST_P(NewsMidRunFaultTest, NothingIsLostOrStoredTwice) {
    const MidRunFault& c = GetParam();
    // Every row starts after the same overview of articles 1 to 3; the row's answers follow it.
    Script steps = {sendRaw(overview({overviewLine(1), overviewLine(2), overviewLine(3)}))};
    steps.insert(steps.end(), c.answers.begin(), c.answers.end());
    ScriptedServer server(groupScript(1, 3, steps));
    run(server, c.keys);
    EXPECT_EQ(storedSubjects(), c.stored);
    EXPECT_EQ(host.readFile("MAIN.RC"), "; groups\r\n" + c.pointer + "\r\n");
    EXPECT_EQ(dupebase(), c.dupebase);
    for (const std::string& line : c.logged)
        EXPECT_TRUE(logged(line)) << line;
}

// Article 2 cut inside its body with no terminating dot, for a close in the middle of a line.
const std::string PartialArticle2 =
    "220 2 <2@example.net> article\r\nFrom: Ann <ann@example.net>\r\nSubject: subject 2\r\n\r\nbody 2 is cu";

// Rows in order: 423 and 430 pass articles 1 and 2 for good, so the pointer reaches 3 and only ID
// 3 stays. A 503 for article 2 keeps 1 and 3 stored, but the pointer stops at 1, so 2 is asked
// again next run. A close inside or after article 2 keeps only article 1 and leaves the pointer at
// 1. Rows without NntpQueue still expect all three ARTICLE commands before the first answer.
const MidRunFault midRunFaults[] = {
    // Articles the server does not have are passed for good; their IDs are free again.
    {"NotFoundInTheMiddleOfAPipelinedRunDoesNotStallIt",
     {expect("ARTICLE 1"), expect("ARTICLE 2"), sendLine("423 No such article number 1"), expect("ARTICLE 3"),
      sendLine("430 No such article"), sendRaw(articleAnswer(3)), expect("QUIT"), sendLine("205 bye")},
     {"NntpQueue=2"}, {"subject 3"}, "g 3", "<3@example.net>", {"Article 1 not found", "Article 2 not found"}},
    {"AnotherErrorMidRunKeepsThePointerBeforeThatArticle",
     {expect("ARTICLE 1"), expect("ARTICLE 2"), expect("ARTICLE 3"), sendRaw(articleAnswer(1)),
      sendLine("503 timeout, try again"), sendRaw(articleAnswer(3)), expect("QUIT"), sendLine("205 bye")},
     {}, {"subject 1", "subject 3"}, "g 1", "<1@example.net><3@example.net>", {"Error reading article 2"}},
    {"AConnectionLostInsideAnArticleLeavesNoPartialRecord",
     {expect("ARTICLE 1"), expect("ARTICLE 2"), expect("ARTICLE 3"), sendRaw(articleAnswer(1)),
      closeMidLine(PartialArticle2)},
     {}, {"subject 1"}, "g 1", "<1@example.net>", {"Error at Article 2", "NNTP to 127.0.0.1 already terminated"}},
    {"AConnectionLostBetweenArticlesUndoesTheRest",
     {expect("ARTICLE 1"), expect("ARTICLE 2"), expect("ARTICLE 3"), sendRaw(articleAnswer(1)), close()},
     {}, {"subject 1"}, "g 1", "<1@example.net>", {"Connection lost at Article 2"}},
};

// The row's name becomes the test name, so it must stay a valid identifier.
INSTANTIATE_TEST_SUITE_P(NewsFaultsTest, NewsMidRunFaultTest, testing::ValuesIn(midRunFaults),
                         [](const testing::TestParamInfo<MidRunFault>& row) { return std::string(row.param.name); });

TEST_F(NewsFaultsTest, AConnectionLostDuringTheOverviewKeepsThePointerAndFreesTheIds) {
    // Two groups, with no comment line, so the expected file is compared byte for byte with what
    // was written here.
    host.writeFile("MAIN.RC", "g 0\r\nh 0\r\n");
    // The close comes mid-line in the second overview line, before any ARTICLE command and before
    // group h is reached.
    ScriptedServer server(groupScript(1, 3, {closeMidLine("224 Overview follows\r\n" + overviewLine(1) + "\r\n"
                                                          + overviewLine(2).substr(0, 10))}));
    run(server);
    EXPECT_TRUE(spoolNames().empty());
    // Neither pointer moves and no ID stays entered for the unfetched articles.
    EXPECT_EQ(host.readFile("MAIN.RC"), "g 0\r\nh 0\r\n");
    EXPECT_EQ(dupebase(), "");
    EXPECT_TRUE(logged("Connection lost during XOVER"));
    EXPECT_TRUE(logged("Error during GROUP/XOVER"));
}

TEST_F(NewsFaultsTest, UnusableOverviewLinesAreLoggedAndTheOthersGoOn) {
    std::string noId = "2\tno id\tAnn <ann@example.net>\tSat\t\t\t300\t5";
    // "abc" is no article number and is logged and skipped. The line for article 2 has an empty ID
    // field, so it is fetched by number but never entered in the dupebase. The empty last line is
    // not expected to produce any command.
    ScriptedServer server(groupScript(
        1, 3,
        {sendRaw(overview({"abc\tbroken", noId, overviewLine(3), ""})), expect("ARTICLE 2"), expect("ARTICLE 3"),
         sendRaw(articleAnswer(2) + articleAnswer(3)), expect("QUIT"), sendLine("205 bye")}));
    run(server);
    EXPECT_EQ(storedSubjects(), (std::vector<std::string>{"subject 2", "subject 3"}));
    EXPECT_EQ(host.readFile("MAIN.RC"), "; groups\r\ng 3\r\n");
    // Only article 3 had an ID, so the pointer reaches 3 while the dupebase holds a single entry.
    EXPECT_EQ(dupebase(), "<3@example.net>");
    EXPECT_TRUE(logged("Illegal Article Number during XOVER"));
    EXPECT_TRUE(logged("Article 2 without Message-ID in the overview"));
}

// A Message-ID longer than the news format allows is neither kept nor entered: its article is
// still fetched by number, and the longest allowed ID is entered as usual. Fields of 8 KB each
// pass as well.
TEST_F(NewsFaultsTest, OverlongMessageIdsStayOutOfTheDupebase) {
    // fits is 250 characters with its brackets, tooLong 251: the first just inside the allowed
    // length, the second one past it.
    const std::string fits = "<" + std::string(250 - 2, 'f') + ">";
    const std::string tooLong = "<" + std::string(251 - 2, 'l') + ">";
    // 8192-byte filler in every other field shows that long overview lines still parse.
    const std::string field(8192, 'x');
    auto line = [&field](int number, const std::string& id) {
        return std::to_string(number) + "\t" + field + "\t" + field + "\tSat\t" + id + "\t" + field + "\t300\t5\t" + field;
    };
    ScriptedServer server(groupScript(1, 2, {sendRaw(overview({line(1, fits), line(2, tooLong)})), expect("ARTICLE 1"),
                                             expect("ARTICLE 2"), sendRaw(articleAnswer(1) + articleAnswer(2)),
                                             expect("QUIT"), sendLine("205 bye")}));
    run(server, {"NntpQueue=2"});
    EXPECT_EQ(storedSubjects(), (std::vector<std::string>{"subject 1", "subject 2"}));
    // Only the 250-character ID is entered; article 2 is stored but leaves no ID.
    EXPECT_EQ(dupebase(), fits);
    EXPECT_EQ(host.readFile("MAIN.RC"), "; groups\r\ng 2\r\n");
    EXPECT_TRUE(logged("Article 2 without Message-ID in the overview"));
}

TEST_F(NewsFaultsTest, HeaderLinesOver64KBAndNulBytesArriveWhole) {
    // 70000 bytes is over 64 KB (65536), so a single header line exceeds that size.
    std::string references = "References: " + std::string(70000, 'r');
    // The length argument keeps the NUL and the bytes after it; a plain string literal would end
    // at the NUL.
    std::string body = std::string("nul\0byte", 8);
    std::string answer = "220 1 <1@example.net> article\r\nFrom: Ann <ann@example.net>\r\nSubject: subject 1\r\n"
                         + references + "\r\n\r\n" + body + "\r\n.\r\n";
    // The answer is sent in segments, so both the long line and the NUL cross reads.
    ScriptedServer server(groupScript(1, 1, {sendRaw(overview({overviewLine(1)})), expect("ARTICLE 1"),
                                             sendInSegments(answer, 30000, 5), expect("QUIT"), sendLine("205 bye")}));
    run(server);
    ASSERT_EQ(spoolNames().size(), 1u);
    RnewsRecords records = parseRnewsRecords(host.readFile("SPOOL/" + spoolNames().front()));
    ASSERT_TRUE(records.wellFormed);
    ASSERT_EQ(records.articles.size(), 1u);
    // The stored record drops the status line and the dot line, and ends each line in LF.
    EXPECT_EQ(records.articles[0],
              "From: Ann <ann@example.net>\nSubject: subject 1\n" + references + "\n\n" + body + "\n");
}

TEST_F(NewsFaultsTest, GarbageLinesOfThePointerFileAreWrittenBack) {
    // Control bytes, a comment, a line indented by two blanks, a leading digit, a lone 0xFF byte
    // and a last group line without a line end.
    host.writeFile("MAIN.RC", "\x01\x02 junk\r\n# c\r\n  indented 5\r\n9group 3\r\n\xFF\r\ng 0");
    ScriptedServer server(groupScript(1, 1, {sendRaw(overview({overviewLine(1)})), expect("ARTICLE 1"),
                                             sendRaw(articleAnswer(1)), expect("QUIT"), sendLine("205 bye")}));
    run(server);
    // Only lines that start with a letter are groups; a double blank becomes one everywhere.
    EXPECT_EQ(host.readFile("MAIN.RC"), "\x01\x02 junk\r\n# c\r\n indented 5\r\n9group 3\r\n\xFF\r\ng 1\r\n");
}

// failed is the slot's failure count afterwards and logText a text the log must contain.
struct GroupAnswerCase {
    const char* name;
    std::string answer;
    bool nextGroupScanned;
    int failed;
    const char* logText;
};

TEST(NewsGroupAnswerTest, UnexpectedGroupAnswers) {
    // 411 and a short 211 answer both move on to group h, but only 411 counts as a failure. 480
    // ends the scan with a failure and no GROUP h.
    const GroupAnswerCase cases[] = {
        {"no such group: the next one follows", "411 No such group g", true, 1, "No such group g"},
        {"a field missing: the next one follows", "211 5 1", true, 0, "Article Header corrupt, Newsgroup ignored"},
        {"anything else stops the scan", "480 Authentication required for command", false, 1,
         "480 Authentication required for command"},
    };
    for (const GroupAnswerCase& row : cases) {
        SCOPED_TRACE(row.name);
        TestHost host;
        AgentState agent;
        agent.programDir = host.path();
        agent.hostKind = HostKind::Brightwell2;
        openLogFile(agent, LogFileRole::Agent, host.pathOf("TAVO.LOG"));
        ASSERT_TRUE(platform::makeDirectory(host.pathOf("SPOOL")));
        host.writeFile("MAIN.RC", "g 7\r\nh 9\r\n");
        Script steps = {sendLine(Greeting), expect("GROUP g"), sendLine(row.answer)};
        if (row.nextGroupScanned) {
            steps.push_back(expect("GROUP h"));
            // Count 0 with first 10 above last 9 is an empty group; the script expects QUIT next,
            // so no XOVER is sent for h.
            steps.push_back(sendLine("211 0 10 9 h"));
        }
        steps.push_back(expect("QUIT"));
        steps.push_back(sendLine("205 bye"));
        ScriptedServer server(steps);
        // The configuration has no NntpTimeOut key.
        host.writeFile("MAIN.BFG", "NntpServer=127.0.0.1\r\nNntpPort=" + std::to_string(server.port())
                                       + "\r\nNntpList=N\r\n");
        agent.slots[Slot].configName.set("MAIN.BFG");
        {
            CurrentDirectoryScope inHost(host.path());
            newsWorkerMain(agent, Slot);
        }
        EXPECT_TRUE(server.waitFinished());
        EXPECT_EQ(server.failures(), std::vector<std::string>{});
        closeLogFiles(agent);
        EXPECT_EQ(agent.slots[Slot].failed.load(), row.failed);
        EXPECT_NE(host.readFile("TAVO.LOG").find(row.logText), std::string::npos) << host.readFile("TAVO.LOG");
        // The pointers of groups not scanned stay as they were.
        EXPECT_EQ(host.readFile("MAIN.RC"), "g 7\r\nh 9\r\n");
    }
}

TEST_F(NewsFaultsTest, AuthinfoAnswered503ClosesTheConnection) {
    // After the 503 the script expects nothing more, so the client must close without sending
    // QUIT.
    ScriptedServer server({sendLine(Greeting), expect("AUTHINFO USER ann"), sendLine("503 program fault")});
    // The single received command shows the password was never sent.
    EXPECT_EQ(run(server, {"NntpUser=ann", "NntpPass=secret"}), std::vector<std::string>{"AUTHINFO USER ann"});
    EXPECT_TRUE(logged("503 program fault"));
    EXPECT_EQ(agent.slots[Slot].failed.load(), 1);
    // openConnections back at 0 shows the closed connection was counted off.
    EXPECT_EQ(agent.openConnections.load(), 0);
    EXPECT_EQ(host.readFile("MAIN.RC"), "; groups\r\ng 0\r\n");
}

TEST_F(NewsFaultsTest, ThePasswordComesFromTheCommandOnlyWhenTheServerAsksForIt) {
    // The command line starts with QRELAY_SECRET_PROBE in quotes, followed by its arguments.
    const std::string probe = std::string("\"") + QRELAY_SECRET_PROBE + "\" ";
    {
        // After 381 the client sends the command's output, not the NntpPass value "secret"; the
        // 481 that follows still ends in QUIT.
        ScriptedServer server({sendLine(Greeting), expect("AUTHINFO USER ann"), sendLine("381 more"),
                               expect("AUTHINFO PASS from-the-command"), sendLine("481 no"), expect("QUIT"),
                               sendLine("205 bye")});
        run(server, {"NntpUser=ann", "NntpPass=secret", "NntpPasswordCommand=" + probe + "print from-the-command"});
        EXPECT_FALSE(logged("from-the-command")) << "the password must never reach the log";
    }
    ScriptedServer server({sendLine(Greeting), expect("AUTHINFO USER ann"), sendLine("381 more"), expect("QUIT"),
                           sendLine("205 bye")});
    // With the command exiting 4, no AUTHINFO PASS is sent and the run ends with QUIT and one
    // failure.
    run(server, {"NntpUser=ann", "NntpPasswordCommand=" + probe + "exit 4"});
    EXPECT_TRUE(logged("Password command failed with exit code 4"));
    EXPECT_EQ(agent.slots[Slot].failed.load(), 1);
}

// Every step of the spool files failed in turn: the pointer never passes an article that is not
// in a spool file, and the IDs of such articles leave the dupebase.
TEST(NewsSpoolFaultTest, EachFailedStepLosesNothing) {
    // Create, Write, Rename and Flush are each made to fail in a separate run.
    for (FaultySpoolStorage::Step step : {FaultySpoolStorage::Step::Create, FaultySpoolStorage::Step::Write,
                                          FaultySpoolStorage::Step::Rename, FaultySpoolStorage::Step::Flush}) {
        SCOPED_TRACE(stepName(step));
        TestHost host;
        AgentState agent;
        FaultySpoolStorage storage;
        storage.failAt(step);
        agent.spoolStorage = &storage;
        agent.programDir = host.path();
        agent.hostKind = HostKind::Brightwell2;
        openLogFile(agent, LogFileRole::Agent, host.pathOf("TAVO.LOG"));
        ASSERT_TRUE(platform::makeDirectory(host.pathOf("SPOOL")));
        host.writeFile("MAIN.RC", "g 0\r\n");
        Script articles = {expect("ARTICLE 1"), expect("ARTICLE 2"), sendRaw(articleAnswer(1) + articleAnswer(2))};
        Script rest = {sendRaw(overview({overviewLine(1), overviewLine(2)}))};
        // When creating the spool file fails, the script expects no ARTICLE at all: the client
        // goes from the overview straight to QUIT.
        if (step != FaultySpoolStorage::Step::Create) rest.insert(rest.end(), articles.begin(), articles.end());
        rest.push_back(expect("QUIT"));
        rest.push_back(sendLine("205 bye"));
        ScriptedServer server(groupScript(1, 2, rest));
        host.writeFile("MAIN.BFG", "NntpServer=127.0.0.1\r\nNntpPort=" + std::to_string(server.port())
                                       + "\r\nNntpList=N\r\nNntpMaxLen=0\r\n");
        agent.slots[Slot].configName.set("MAIN.BFG");
        {
            CurrentDirectoryScope inHost(host.path());
            newsWorkerMain(agent, Slot);
        }
        EXPECT_TRUE(server.waitFinished());
        EXPECT_EQ(server.failures(), std::vector<std::string>{});
        closeLogFiles(agent);
        // Directly after the run the pointer is still 0 and the dupebase is empty, whatever step
        // failed.
        EXPECT_EQ(host.readFile("MAIN.RC"), "g 0\r\n") << host.readFile("TAVO.LOG");
        EXPECT_EQ(agent.news.dupebase.text(), "");
        std::vector<std::string> spool = platform::listDirectory(host.pathOf("SPOOL"), "*.*");
        // A file that may not have reached the disk stays for the host (fetched twice at worst).
        // A file that could not be renamed after its batch was journaled gets its name at the next
        // start, and the pointers that pass its articles with it. Every other failure leaves
        // nothing, not even a partial file.
        if (step == FaultySpoolStorage::Step::Flush) {
            EXPECT_EQ(spool, std::vector<std::string>{"N0000.MSG"});
        } else if (step == FaultySpoolStorage::Step::Rename) {
            // T03 is the partial name of slot 3; a fresh agent's journal recovery gives it its
            // final name and then moves the pointer to 2.
            EXPECT_EQ(spool, std::vector<std::string>{"N0000.T03"});
            AgentState restarted;
            restarted.programDir = host.path();
            CurrentDirectoryScope inHost(host.path());
            recoverNewsJournal(restarted);
            EXPECT_EQ(platform::listDirectory(host.pathOf("SPOOL"), "*.*"), std::vector<std::string>{"N0000.MSG"});
            EXPECT_EQ(host.readFile("MAIN.RC"), "g 2\r\n");
        } else {
            EXPECT_EQ(spool, std::vector<std::string>{});
        }
    }
}

// A killed run left partial files of this worker's slot; another news worker sharing the spool is
// writing its own at the moment this one starts. This one removes only its own, and its article
// takes a number no partial file holds.
TEST_F(NewsFaultsTest, AWorkerRemovesOnlyItsOwnSlotsPartialFilesAtItsStart) {
    // T04 files belong to another slot and the TMP file is a mail. Only the two T03 files belong
    // to this worker.
    host.writeFile("SPOOL/N0000.T04", "another worker's article in progress");
    host.writeFile("SPOOL/M0001.T04", "another worker's report in progress");
    host.writeFile("SPOOL/N0001.T03", "an article of a killed run");
    host.writeFile("SPOOL/M0000.T03", "a report of a killed run");
    host.writeFile("SPOOL/M0002.TMP", "a mail in progress");
    ScriptedServer server(groupScript(1, 1, {sendRaw(overview({overviewLine(1)})), expect("ARTICLE 1"),
                                             sendRaw(articleAnswer(1)), expect("QUIT"), sendLine("205 bye")}));
    run(server);
    // Both T03 files are gone and the others are untouched. 0000 is held by the other slot's
    // partial article, so the new article takes 0001.
    EXPECT_EQ(spoolNames(), (std::vector<std::string>{"M0001.T04", "M0002.TMP", "N0000.T04", "N0001.MSG"}));
    EXPECT_EQ(host.readFile("SPOOL/N0000.T04"), "another worker's article in progress");
    EXPECT_NE(host.readFile("SPOOL/N0001.MSG").find("Subject: subject 1\n"), std::string::npos);
}

TEST_F(NewsFaultsTest, SpoolFilesReachTheDiskBeforeThePointersAreWritten) {
    std::string pointersWhenFlushed;
    // Records MAIN.RC as it is at the moment of the first flush.
    storage.beforeFlush = [&](const std::vector<std::string>&) {
        if (storage.flushes().size() == 1) pointersWhenFlushed = host.readFile("MAIN.RC");
    };
    ScriptedServer server(groupScript(1, 1, {sendRaw(overview({overviewLine(1)})), expect("ARTICLE 1"),
                                             sendRaw(articleAnswer(1)), expect("QUIT"), sendLine("205 bye")}));
    run(server);
    // The spool file and the new pointer file under their partial names first, then their final
    // names once the journal holds them.
    ASSERT_EQ(storage.flushes().size(), 2u);
    // The first flush covers two files, the spool file under its partial name first.
    ASSERT_EQ(storage.flushes().front().size(), 2u);
    EXPECT_NE(storage.flushes().front().front().find("N0000.T03"), std::string::npos);
    EXPECT_NE(storage.flushes().back().front().find("N0000.MSG"), std::string::npos);
    // One Append call in the run.
    EXPECT_EQ(storage.calls(FaultySpoolStorage::Step::Append), 1);
    // At the first flush the pointer file still shows g 0, so the spool file is on the disk before
    // any pointer passes its article.
    EXPECT_EQ(pointersWhenFlushed, "; groups\r\ng 0\r\n");
    EXPECT_EQ(host.readFile("MAIN.RC"), "; groups\r\ng 1\r\n");
}

}  // namespace

namespace {

// The console's kill key for one news worker: that worker's pending read fails and it ends; a
// second news worker running at the same time finishes its groups.
TEST(NewsKillTest, AKilledWorkerEndsWhileTheOtherFinishes) {
    TestHost host;
    AgentState agent;
    agent.programDir = host.path();
    agent.hostKind = HostKind::Brightwell2;
    openLogFile(agent, LogFileRole::Agent, host.pathOf("TAVO.LOG"));
    ASSERT_TRUE(platform::makeDirectory(host.pathOf("SPOOL")));
    host.writeFile("A.RC", "g 0\r\n");
    host.writeFile("B.RC", "g 0\r\n");
    // The stalling server takes GROUP g and then sends nothing.
    ScriptedServer stalling({sendLine(Greeting), expect("GROUP g"), stall(8000)}, 10000);
    ScriptedServer answering(groupScript(1, 1, {sendRaw(overview({overviewLine(1)})), expect("ARTICLE 1"),
                                                sendRaw(articleAnswer(1)), expect("QUIT"), sendLine("205 bye")}));
    // Writes A.BFG and B.BFG, each pointing at its own server's port.
    for (auto [name, server] : {std::pair{"A.BFG", &stalling}, std::pair{"B.BFG", &answering}})
        host.writeFile(name, "NntpServer=127.0.0.1\r\nNntpPort=" + std::to_string(server->port())
                                 + "\r\nNntpList=N\r\nNntpTimeOut=20\r\n");
    agent.slots[3].configName.set("A.BFG");
    agent.slots[4].configName.set("B.BFG");
    {
        CurrentDirectoryScope inHost(host.path());
        platform::Thread killed, other;
        // Slot 3 reads A and slot 4 reads B, both sharing one agent and one log.
        killed.start([&] { newsWorkerMain(agent, 3); });
        other.start([&] { newsWorkerMain(agent, 4); });
        // Once the stalling server has the GROUP command, the worker waits for its answer.
        for (int waited = 0; stalling.received().empty() && waited < 5000; waited += 10) platform::sleepMs(10);
        ASSERT_EQ(stalling.received(), std::vector<std::string>{"GROUP g"});
        // Killing slot 3's socket makes its pending read fail; slot 4's connection is a separate
        // socket and keeps going.
        killConnection(agent, agent.slots[3].socket.load());
        killed.join();
        other.join();
    }
    EXPECT_TRUE(answering.waitFinished());
    closeLogFiles(agent);
    // A's pointer stays 0 because nothing was fetched, while B fetched article 1 and moves to 1.
    EXPECT_EQ(host.readFile("A.RC"), "g 0\r\n");
    EXPECT_EQ(host.readFile("B.RC"), "g 1\r\n");
    EXPECT_EQ(agent.slots[3].failed.load(), 1);
    EXPECT_EQ(agent.slots[4].failed.load(), 0);
    std::string log = host.readFile("TAVO.LOG");
    // The log tells the two slots apart by their prefixes: the killed one reports the connection
    // already ended, the other a normal disconnect.
    EXPECT_NE(log.find("BWAGENT#3: NNTP to 127.0.0.1 already terminated"), std::string::npos) << log;
    EXPECT_NE(log.find("BWAGENT#4: NNTP to 127.0.0.1 disconnected"), std::string::npos) << log;
}

}  // namespace
