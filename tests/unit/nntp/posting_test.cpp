// The posting worker: the line rules of an outgoing article as tables, and the worker against a
// scripted server for what a real server will not do on demand (a refusal at the right moment, a
// connection lost in the middle of an article). Every test looks at the article files, the
// dupebase and the request base together: an article is gone only when the server has it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "console/ConsoleThread.h"
#include "console/WorkerBlock.h"
#include "core/AgentState.h"
#include "core/LogFiles.h"
#include "nntp/OutgoingArticle.h"
#include "nntp/PostingWorker.h"
#include "core/RequestBase.h"
#include "platform/Platform.h"
#include "tests/support/FaultySpoolStorage.h"
#include "tests/support/RnewsRecords.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/TestHost.h"

namespace {

using namespace script;

// ---------------------------------------------------------------- line rules

struct LineCase {
    // One row of the line rules: inHeader is the state handed to postedLine, inHeaderAfter the
    // state it must leave behind, posted the line as it goes to the server, and clientLine the
    // extra line that must follow it (empty when none).
    const char* name;
    bool inHeader;
    std::string line;
    std::string posted;
    std::string clientLine;
    bool inHeaderAfter;
};

// postedLine sees one line at a time and tracks the header/body boundary through the flag it is
// given by reference, so each row starts from its own state rather than from the previous row's
// result.
TEST(PostedLine, RulesForEachLine) {
    AgentState agent;
    agent.hostKind = HostKind::Brightwell2;
    agent.clientTag.set("TAVO+");
    agent.mailerTextBrightwell = "Custom Reader 1.0";
    const std::string client = "X-Nntp-Client: BWAgent/TAVO+ v2.90g (10.1.2.3); Q-RELAY developers";
    // Body lines are dot-stuffed: "." goes out as "..", ".." as "...", and ".hidden" as
    // "..hidden", so no body line can be read as the end-of-article dot. Only an exact "--" gains
    // its trailing blank. The X-Newsreader rewrite needs the header state and the blank after the
    // colon.
    const LineCase cases[] = {
        {"a header line passes", true, "Subject: hello", "Subject: hello", "", true},
        {"the empty line ends the header", true, "", "", "", false},
        {"a body line passes", false, "plain text", "plain text", "", false},
        {"a lone dot is doubled", false, ".", "..", "", false},
        {"two dots become three", false, "..", "...", "", false},
        {"a leading dot is doubled", false, ".hidden", "..hidden", "", false},
        {"a bare signature separator gets its blank", false, "--", "-- ", "", false},
        {"a whole separator stays", false, "-- ", "-- ", "", false},
        {"a longer dash line stays", false, "---", "---", "", false},
        {"the newsreader line names the agent", true, "X-Newsreader: Brightwell 2.1", "X-Newsreader: Custom Reader 1.0, via NNTP",
         client, true},
        {"a newsreader line in the body is text", false, "X-Newsreader: Brightwell 2.1", "X-Newsreader: Brightwell 2.1", "",
         false},
        {"without its blank it is another header", true, "X-Newsreader:x", "X-Newsreader:x", "", true},
    };
    // Each row is traced separately; SCOPED_TRACE puts the row's name into any failure message.
    for (const LineCase& row : cases) {
        SCOPED_TRACE(row.name);
        // A copy, because postedLine writes the new header state into it and the row itself is
        // const.
        bool inHeader = row.inHeader;
        PostedLine posted = postedLine(agent, row.line, inHeader, "10.1.2.3");
        EXPECT_EQ(posted.line, row.posted);
        EXPECT_EQ(posted.clientLine, row.clientLine);
        EXPECT_EQ(inHeader, row.inHeaderAfter);
    }
}

// A fault of "" means the file may be posted. Subject and Message-ID are still checked when there
// is a fault, because examineArticle extracts them even then, as the "no Newsgroups" row shows.
struct ExamineCase {
    const char* name;
    std::string content;
    std::string fault;
    std::string subject;
    std::string messageId;
};

// Header fields are read only above the first empty line, with CR LF ends dropped and blanks
// around the Message-ID trimmed ("  <2@x>  " gives "<2@x>"). An empty Newsgroups value counts as
// missing, and a missing Message-ID is no fault.
TEST(ExamineArticle, WhatAFileMustHoldBeforeItIsPosted) {
    // Built with an explicit length, since a std::string made from a char pointer stops at the NUL
    // and would be empty.
    const std::string nul(1, '\0');
    const std::string good = "Newsgroups: a.b\nSubject: Hi there\nMessage-ID: <1@x>\n\nbody\n";
    const ExamineCase cases[] = {
        {"a sound article", good, "", "Hi there", "<1@x>"},
        {"CR LF line ends and no LF at the end",
         "Newsgroups: a.b\r\nSubject: =?ISO-8859-1?Q?Gr=FC=DFe?=\r\nMessage-ID:  <2@x>  \r\n\r\nbody", "",
         "=?ISO-8859-1?Q?Gr=FC=DFe?=", "<2@x>"},
        {"the body's Subject is text", good + "Subject: later\nMessage-ID: <9@x>\n", "", "Hi there", "<1@x>"},
        {"header only, ended by its empty line", "Newsgroups: a\nMessage-ID: <3@x>\n\n", "", "", "<3@x>"},
        {"an empty file", "", "it is empty", "", ""},
        {"no empty line after the header", "Newsgroups: a\nMessage-ID: <4@x>\nSubject: s\n", "no empty line after the header",
         "s", "<4@x>"},
        {"no Newsgroups", "Subject: s\nMessage-ID: <5@x>\n\nbody\n", "no Newsgroups header", "s", "<5@x>"},
        {"an empty Newsgroups", "Newsgroups: \nMessage-ID: <5@x>\n\nbody\n", "no Newsgroups header", "", "<5@x>"},
        {"Newsgroups only in the body", "Message-ID: <6@x>\n\nNewsgroups: a\n", "no Newsgroups header", "", "<6@x>"},
        {"no Message-ID: the server gives one", "Newsgroups: a\nSubject: s\n\nbody\n", "", "s", ""},
        {"a Message-ID line without an ID", "Newsgroups: a\nMessage-ID:\n\nbody\n", "", "", ""},
        {"a 200,000-byte line", good + std::string(200000, 'x') + "\n", "a line longer than 65536 bytes", "Hi there", "<1@x>"},
        {"a NUL byte", good + "x" + nul + "y\n", "a NUL byte", "Hi there", "<1@x>"},
    };
    // Every row gets a fresh TestHost, so no file is left over from an earlier row.
    for (const ExamineCase& row : cases) {
        SCOPED_TRACE(row.name);
        TestHost host(HostKind::None);
        host.writeFile("n0001.OUT", row.content);
        platform::File file = platform::File::open(host.pathOf("n0001.OUT"), platform::File::Mode::Read);
        ASSERT_TRUE(file.isOpen());
        SpoolLineReader reader(file);
        // examineArticle reads through the same reader that does the posting, which is why the
        // reader's position is checked afterwards.
        ArticleFacts facts = examineArticle(reader);
        EXPECT_EQ(facts.fault, row.fault);
        EXPECT_EQ(facts.subject, row.subject);
        EXPECT_EQ(facts.messageId, row.messageId);
        // The reader is back at the start for the posting itself.
        std::string firstLine = row.content.substr(0, row.content.find('\n'));
        // The reader hands back lines without their CR LF end, as the second row's expected values
        // show, so the CR is dropped here too.
        if (!firstLine.empty() && firstLine.back() == '\r') firstLine.pop_back();
        bool end = false;
        EXPECT_EQ(reader.readLine(end), firstLine);
    }
}

// ---------------------------------------------------------------- the worker

const std::string Greeting = "200 news.example.net InterNetNews NNRP server ready (posting ok)";
// Appended to most scripts: after its work the worker sends QUIT and must receive 205 before the
// script counts as finished.
const std::vector<ScriptStep> Quit = {expect("QUIT"), sendLine("205 Bye!")};

// The default body "Hello.\n" is the one postExchange expects, so articles built with it match
// that exchange line for line.
std::string article(const std::string& id, const std::string& subject, const std::string& body = "Hello.\n") {
    return "Newsgroups: test.group\nFrom: Ann <ann@example.net>\nSubject: " + subject + "\nMessage-ID: " + id + "\n\n"
           + body;
}

// The server's side of one article it accepts or refuses: the lines as the client sends them.
Script postExchange(const std::string& id, const std::string& subject, const std::string& reply) {
    // The expected Message-ID line is the article's own ID, not the one offered in the 340 reply,
    // so the worker must send the file's ID unchanged. The reply argument becomes the server's
    // final answer after ".".
    return {expect("POST"),
            sendLine("340 Ok, recommended Message-ID <r@news.example.net>"),
            expect("Newsgroups: test.group"),
            expect("From: Ann <ann@example.net>"),
            expect("Subject: " + subject),
            expect("Message-ID: " + id),
            expect(""),
            expect("Hello."),
            expect("."),
            sendLine(reply)};
}

// One agent with a Brightwell 2 host, one news configuration "MAIN.BFG" in slot 3 whose news
// spool is "NEWS", and an open request base; a fresh one for every test and table row.
class PostingRun {
public:
    // The settings are only filled in here; they reach the worker when run() publishes them. A
    // test may therefore change them first, or publish them itself later.
    explicit PostingRun(HostKind kind = HostKind::Brightwell2) : host(kind) {
        agent.programDir = host.path();
        agent.hostKind = kind;
        agent.clientTag.set("TAVO+");
        agent.log.debugMode = true;
        agent.newsConfigCount = 1;
        // The log is opened in the host directory so that log() and logged() can read back what
        // the worker wrote.
        openLogFile(agent, LogFileRole::Agent, host.pathOf("TAVO.LOG"));
        platform::makeDirectory(host.pathOf("NEWS"));
        settings.configName = "MAIN.BFG";
        settings.serverName = "127.0.0.1";
        settings.nntpTimeOut = 5;
        // The trailing backslash matters because the worker joins the spool and the file name
        // directly: the log line checked later is nntpSpool + "n0001.OUT".
        settings.nntpSpool = host.pathOf("NEWS") + "\\";
        settings.nntpPosting = 1;
    }
    ~PostingRun() { closeLogFiles(agent); }

    // Runs the worker (the request base open meanwhile); returns what the server received.
    std::vector<std::string> run(ScriptedServer& server, bool scriptRunsToItsEnd = true) {
        // The port is known only once the server exists, so it is set here, just before the
        // settings are published into the first news slot.
        settings.nntpPort = server.port();
        agent.news.slotSettings[FirstNewsSlot].set(settings);
        // openRequestBase returns 1 on success; the base stays open while the worker runs and is
        // closed before REQUEST.ID is read back.
        EXPECT_EQ(openRequestBase(agent), 1);
        postingWorkerMain(agent, SmtpSlot);
        closeRequestBase(agent);
        // Tests in which no connection should happen pass false, because waiting for a script that
        // is never started would fail.
        if (scriptRunsToItsEnd) {
            EXPECT_TRUE(server.waitFinished());
            EXPECT_EQ(server.failures(), std::vector<std::string>{});
        }
        return server.received();
    }
    void outgoing(const std::string& name, const std::string& content) { host.writeFile("NEWS/" + name, content); }
    std::vector<std::string> spool(const std::string& pattern) const {
        return platform::listDirectory(host.pathOf("NEWS"), pattern);
    }
    std::string log() { return readAgentLog(agent, host, "TAVO.LOG"); }
    bool logged(const std::string& text) { return log().find(text) != std::string::npos; }
    // REQUEST.ID holds fixed-size records, and the loop condition drops a trailing partial record:
    // a file 2.5 records long yields 2.
    std::vector<RequestRecord> requests() const {
        std::string base = host.readFile("REQUEST.ID");
        std::vector<RequestRecord> records;
        for (std::size_t at = 0; at + RequestRecordSize <= base.size(); at += RequestRecordSize)
            records.push_back(decodeRequestRecord(base.substr(at, RequestRecordSize)));
        return records;
    }
    // The posting worker reports through the SMTP worker's slot, so this is the shared failure
    // flag of that slot.
    bool failed() const { return agent.slots[SmtpSlot].failed == 1; }

    TestHost host;
    AgentState agent;
    NewsSettings settings;
};

TEST(PostingWorker, AnArticleGoesOutRewrittenAndIsDeletedOnlyAfter240) {
    PostingRun run;
    run.settings.replaceOwn = 1;
    run.agent.mailerTextBrightwell = "Custom Reader 1.0";
    run.outgoing("n0001.OUT", "Newsgroups: test.group\nSubject: Hello\nMessage-ID: <one@example.net>\n"
                              "X-Newsreader: Brightwell 2.1\n\n.\n..\n--\n-- \nSubject: in the body\n");
    ScriptedServer server(joined({{sendLine(Greeting), expect("POST"), sendLine("340 Ok"),
                                   expect("Newsgroups: test.group"), expect("Subject: Hello"),
                                   expect("Message-ID: <one@example.net>"),
                                   expect("X-Newsreader: Custom Reader 1.0, via NNTP"),
                                   expectPrefix("X-Nntp-Client: BWAgent/TAVO+ v2.90g (127.0.0.1); "), expect(""),
                                   expect(".."), expect("..."), expect("-- "), expect("-- "),
                                   expect("Subject: in the body"), expect("."),
                                   sendLine("240 Article received <one@example.net>")},
                                  Quit}));
    run.run(server);
    // Only after the 240 reply is the file deleted, the ID entered in the dupebase, and a
    // replace-own request written. The request is written because replaceOwn is 1, and it names
    // the configuration without its ".BFG" extension.
    EXPECT_TRUE(run.spool("*.*").empty()) << run.log();
    EXPECT_EQ(run.agent.news.dupebase.text(), "<one@example.net>");
    EXPECT_EQ(run.requests(), (std::vector<RequestRecord>{{RequestReplaceOwn, 0, "MAIN", "<one@example.net>"}}));
    EXPECT_FALSE(run.failed()) << run.log();
    // Phase 1 marks that the posting worker has finished its work.
    EXPECT_EQ(run.agent.postingPhase, 1);
    EXPECT_TRUE(run.logged("Posting: " + run.settings.nntpSpool + "n0001.OUT"));
    EXPECT_TRUE(run.logged("Article received <one@example.net>"));
    EXPECT_EQ(server.connectionsAccepted(), 1);
    // Slot 2's block now shows the posting worker, not the SMTP worker that ran before it.
    run.agent.smtpStatus.serverName.set("smtp.example.net");
    WorkerBlock block = readWorkerBlock(run.agent, SmtpSlot);
    EXPECT_EQ(block.serverName, "127.0.0.1");
    EXPECT_EQ(block.transferText, "Quit");
    EXPECT_EQ(block.infoText, "Disconnected");
}

// The callback samples the slot at the moment the final "." arrives and before the 240 is sent, so
// the captured values are those shown while the article is on its way.
TEST(PostingWorker, TheScreenShowsTheArticleOnItsWay) {
    PostingRun run;
    run.outgoing("n0001.OUT", article("<one@x>", "=?ISO-8859-1?Q?Gr=FC=DFe?="));
    std::string transferWhileSent, infoWhileSent;
    bool connectedWhileSent = false;
    ScriptedServer server({sendLine(Greeting), serve([&](const std::string& line) {
                               using Then = ScriptStep::Answer::Then;
                               if (line == "POST") return ScriptStep::Answer{"340 Ok\r\n"};
                               if (line == "QUIT") return ScriptStep::Answer{"205 Bye!\r\n", Then::End};
                               // An empty Answer sends nothing, so header and body lines are
                               // simply taken in.
                               if (line != ".") return ScriptStep::Answer{};
                               WorkerSlot& slot = run.agent.slots[SmtpSlot];
                               transferWhileSent = slot.transferText.get();
                               infoWhileSent = slot.infoText.get();
                               connectedWhileSent = slot.connected == 1;
                               return ScriptStep::Answer{"240 Article received <one@x>\r\n"};
                           })});
    run.run(server);
    // The subject decoded into the console's code page: "\x81" is u-umlaut, "\xE1" sharp s.
    EXPECT_EQ(transferWhileSent, "Posting Article 1  (Gr\x81\xE1" "e)");
    EXPECT_EQ(infoWhileSent, "");
    EXPECT_TRUE(connectedWhileSent);
    EXPECT_TRUE(run.spool("*.*").empty());
}

// A 441 keeps the file byte for byte and adds neither a dupebase entry nor a request. The same
// connection still carries the next article, and the run counts as failed.
TEST(PostingWorker, ARefusedArticleStaysAndIsNeitherADupeNorReplaced) {
    PostingRun run;
    run.settings.replaceOwn = 1;
    run.outgoing("n0001.OUT", article("<bad@example.net>", "bad"));
    run.outgoing("n0002.OUT", article("<good@example.net>", "good"));
    ScriptedServer server(joined({{sendLine(Greeting)},
                                  postExchange("<bad@example.net>", "bad", "441 No valid newsgroups in test.group"),
                                  postExchange("<good@example.net>", "good", "240 Article received <good@example.net>"),
                                  Quit}));
    run.run(server);
    EXPECT_EQ(run.spool("*.*"), std::vector<std::string>{"n0001.OUT"});
    EXPECT_EQ(run.host.readFile("NEWS/n0001.OUT"), article("<bad@example.net>", "bad"));
    EXPECT_EQ(run.agent.news.dupebase.text(), "<good@example.net>");
    EXPECT_EQ(run.requests(), (std::vector<RequestRecord>{{RequestReplaceOwn, 0, "MAIN", "<good@example.net>"}}));
    EXPECT_TRUE(run.failed());
    EXPECT_TRUE(run.logged("441 No valid newsgroups in test.group"));
    EXPECT_TRUE(run.logged("Article file n0001.OUT kept: refused by the server"));
}

struct BadFileCase {
    const char* name;
    // A directory gets the article's name so that the directory listing finds it.
    std::string content;   // empty with directory: a directory in the file's place
    bool directory;
    const char* reason;
};

// The server script holds only the good article's exchange, so any attempt to post the bad file
// would break the script. The bad file must be logged with its reason and left in place.
TEST(PostingWorker, ABadFileIsKeptWithALogLineAndTheNextOneIsPosted) {
    const std::string nul(1, '\0');
    const BadFileCase cases[] = {
        {"an empty file", "", false, "it is empty"},
        {"no empty line after the header", "Newsgroups: a\nMessage-ID: <x@y>\nSubject: s\n", false,
         "no empty line after the header"},
        {"no Newsgroups", "Subject: s\nMessage-ID: <x@y>\n\nbody\n", false, "no Newsgroups header"},
        {"a 200,000-byte line", article("<x@y>", "s", std::string(200000, 'x') + "\n"), false,
         "a line longer than 65536 bytes"},
        {"a NUL byte", article("<x@y>", "s", "a" + nul + "b\n"), false, "a NUL byte"},
        // What a file the host holds locked looks like here: it is listed but cannot be opened.
        {"a file that cannot be opened", "", true, "it cannot be opened"},
    };
    for (const BadFileCase& row : cases) {
        SCOPED_TRACE(row.name);
        PostingRun run;
        // Such an entry is listed under the pattern, but opening it as a file fails.
        if (row.directory)
            ASSERT_TRUE(platform::makeDirectory(run.host.pathOf("NEWS/n0001.OUT")));
        else
            run.outgoing("n0001.OUT", row.content);
        run.outgoing("n0002.OUT", article("<good@example.net>", "good"));
        ScriptedServer server(joined({{sendLine(Greeting)},
                                      postExchange("<good@example.net>", "good", "240 Article received"), Quit}));
        run.run(server);
        EXPECT_EQ(run.spool("*.*"), std::vector<std::string>{"n0001.OUT"});
        // A directory has no content to compare.
        if (!row.directory) {
            EXPECT_EQ(run.host.readFile("NEWS/n0001.OUT"), row.content);
        }
        EXPECT_TRUE(run.logged("Article file n0001.OUT kept: " + std::string(row.reason))) << run.log();
        EXPECT_EQ(run.agent.news.dupebase.text(), "<good@example.net>");
        EXPECT_TRUE(run.failed());
    }
}

struct LostCase {
    const char* name;
    Script script;
    // When true, the worker must leave an n0001.SNT mark beside the article.
    bool sent;   // the final "." went out: the article may be on the server
};

// Each script ends in a lost connection. The worker must keep both files, must not open a second
// connection for n0002, and must not log n0002 as kept. The configuration ends on the spot
// instead.
TEST(PostingWorker, ALostConnectionKeepsTheArticleAndEndsTheConfiguration) {
    const LostCase cases[] = {
        {"closed instead of 340", {sendLine(Greeting), expect("POST"), close()}, false},
        {"closed after the article, before 240",
         {sendLine(Greeting), expect("POST"), sendLine("340 Ok"), expect("Newsgroups: test.group"),
          expect("From: Ann <ann@example.net>"), expect("Subject: one"), expect("Message-ID: <one@x>"), expect(""),
          expect("Hello."), expect("."), close()}, true},
        {"a line cut off in the reply", {sendLine(Greeting), expect("POST"), closeMidLine("34")}, false},
    };
    for (const LostCase& row : cases) {
        SCOPED_TRACE(row.name);
        PostingRun run;
        run.settings.replaceOwn = 1;
        run.outgoing("n0001.OUT", article("<one@x>", "one"));
        run.outgoing("n0002.OUT", article("<two@x>", "two"));
        ScriptedServer server(row.script);
        run.run(server);
        EXPECT_EQ(run.spool("*.OUT"), (std::vector<std::string>{"n0001.OUT", "n0002.OUT"}));
        // The .SNT mark is there only when the "." went out and the server may hold the article.
        EXPECT_EQ(run.spool("*.SNT"), row.sent ? std::vector<std::string>{"n0001.SNT"} : std::vector<std::string>{});
        EXPECT_EQ(run.agent.news.dupebase.text(), "");
        EXPECT_TRUE(run.requests().empty());
        EXPECT_TRUE(run.failed());
        EXPECT_TRUE(run.logged("Article file n0001.OUT kept: Connection lost")) << run.log();
        EXPECT_FALSE(run.logged("n0002.OUT kept")) << run.log();
        EXPECT_EQ(server.connectionsAccepted(), 1);
    }
}

struct SentBeforeCase {
    const char* name;
    // The server's reply to STAT; postedAgain is whether a full POST must follow it.
    const char* statReply;
    bool postedAgain;
};

// The article's final "." went out in an earlier run and its answer never came: the server is
// asked before the article goes out a second time.
TEST(PostingWorker, AnArticleWhoseAnswerNeverCameIsAskedForBeforeItIsPostedAgain) {
    const SentBeforeCase cases[] = {
        {"the server has it", "223 0 <one@x>", false},
        {"the server does not know it", "430 No such article", true},
        {"the server cannot say", "500 What?", true},
    };
    for (const SentBeforeCase& row : cases) {
        SCOPED_TRACE(row.name);
        PostingRun run;
        run.settings.replaceOwn = 1;
        run.outgoing("n0001.OUT", article("<one@x>", "one"));
        run.outgoing("n0001.SNT", "");
        Script steps = {sendLine(Greeting), expect("STAT <one@x>"), sendLine(row.statReply)};
        if (row.postedAgain)
            for (const ScriptStep& step : postExchange("<one@x>", "one", "240 Article received <one@x>")) steps.push_back(step);
        // Quit comes last whether or not a POST exchange was inserted.
        steps.insert(steps.end(), Quit.begin(), Quit.end());
        ScriptedServer server(steps);
        run.run(server);
        EXPECT_TRUE(run.spool("*.*").empty()) << run.log();
        EXPECT_EQ(run.agent.news.dupebase.text(), "<one@x>");
        EXPECT_EQ(run.requests(), (std::vector<RequestRecord>{{RequestReplaceOwn, 0, "MAIN", "<one@x>"}}));
        EXPECT_FALSE(run.failed()) << run.log();
        EXPECT_EQ(run.logged("Article <one@x> of n0001.OUT is on the server already"), !row.postedAgain) << run.log();
    }
}

// Only an article whose "." went out is asked for; one that was refused leaves no mark behind.
TEST(PostingWorker, OnlyAnArticleWithoutAnswerIsAskedForNextRun) {
    PostingRun run;
    run.outgoing("n0001.OUT", article("<lost@x>", "lost"));
    {
        Script steps = {sendLine(Greeting)};
        for (const ScriptStep& step : postExchange("<lost@x>", "lost", "")) steps.push_back(step);
        // This replaces the reply step, so the server closes the connection after taking the "."
        // and never answers it.
        steps.back() = close();
        ScriptedServer server(steps);
        run.run(server);
    }
    // Exactly these two files are left: the article and its mark.
    EXPECT_EQ(run.spool("n0001.*"), (std::vector<std::string>{"n0001.OUT", "n0001.SNT"}));
    ScriptedServer again(joined({{sendLine(Greeting), expect("STAT <lost@x>"), sendLine("223 0 <lost@x>")}, Quit}));
    run.run(again);
    EXPECT_TRUE(run.spool("*.*").empty()) << run.log();

    // The mark of an article the host withdrew goes with it.
    run.outgoing("n0009.SNT", "");
    run.outgoing("n0002.OUT", article("<bad@x>", "bad"));
    ScriptedServer refusing(joined({{sendLine(Greeting)}, postExchange("<bad@x>", "bad", "441 Refused"), Quit}));
    run.run(refusing);
    EXPECT_EQ(run.spool("*.*"), std::vector<std::string>{"n0002.OUT"});
}

// The mark cannot be created, or not made durable: the article's "." never goes out, so the
// server discards what it has, and the article waits for the next run.
TEST(PostingWorker, AnArticleWhoseMarkCannotBeMadeDurableIsNotEnded) {
    struct Fault {
        FaultySpoolStorage::Step step;
        std::vector<std::string> left;
    };
    for (const Fault& fault : {Fault{FaultySpoolStorage::Step::Create, {"n0001.OUT"}},
                               Fault{FaultySpoolStorage::Step::Flush, {"n0001.OUT", "n0001.SNT"}}}) {
        SCOPED_TRACE(stepName(fault.step));
        PostingRun run;
        FaultySpoolStorage storage;
        storage.failAt(fault.step);
        // The worker writes its mark through this storage, so the chosen step fails on demand.
        run.agent.spoolStorage = &storage;
        run.outgoing("n0001.OUT", article("<one@x>", "one"));
        ScriptedServer server({sendLine(Greeting), expect("POST"), sendLine("340 Ok")});
        const std::vector<std::string> received = run.run(server);
        // Counting "." among the received lines is how the test proves the article was never
        // ended.
        EXPECT_EQ(std::count(received.begin(), received.end(), "."), 0) << run.log();
        EXPECT_EQ(run.spool("*.*"), fault.left);
        EXPECT_TRUE(run.logged("Article file n0001.OUT kept: its mark could not be written; connection dropped"))
            << run.log();
        EXPECT_EQ(run.agent.news.dupebase.text(), "");
        EXPECT_TRUE(run.failed());
    }
}

// The server gives an article without a Message-ID its own: nothing to enter or to fetch back.
TEST(PostingWorker, AnArticleWithoutAMessageIdIsPostedAndNeitherEnteredNorReplaced) {
    PostingRun run;
    run.settings.replaceOwn = 1;
    run.outgoing("n0001.OUT", "Newsgroups: test.group\nSubject: no id\n\nHello.\n");
    ScriptedServer server(joined({{sendLine(Greeting), expect("POST"), sendLine("340 Ok"),
                                   expect("Newsgroups: test.group"), expect("Subject: no id"), expect(""),
                                   expect("Hello."), expect("."), sendLine("240 Article received <given@server>")},
                                  Quit}));
    run.run(server);
    EXPECT_TRUE(run.spool("*.*").empty()) << run.log();
    EXPECT_EQ(run.agent.news.dupebase.text(), "");
    EXPECT_TRUE(run.requests().empty());
    EXPECT_FALSE(run.failed()) << run.log();
}

// Escape arrives while the answer to the first article is still pending. The worker must still
// wait for the 240, delete the file, and enter its ID, then post nothing more. The exit line must
// appear in the log exactly once.
TEST(PostingWorker, EscapeEndsThePostingAfterTheArticleOnItsWay) {
    PostingRun run;
    run.outgoing("n0001.OUT", article("<one@x>", "one"));
    run.outgoing("n0002.OUT", article("<two@x>", "two"));
    Script exchange = postExchange("<one@x>", "one", "240 Article received <one@x>");
    // The answer waits until the user has pressed Escape.
    exchange.insert(exchange.end() - 1, stall(300));
    ScriptedServer server(joined({{sendLine(Greeting)}, exchange, Quit}));
    std::thread console([&run, &server] {
        while (server.received().empty() || server.received().back() != ".") platform::sleepMs(5);
        run.agent.exitRequested = 1;
    });
    run.run(server);
    console.join();
    EXPECT_EQ(run.spool("*.*"), std::vector<std::string>{"n0002.OUT"});
    EXPECT_EQ(run.agent.news.dupebase.text(), "<one@x>");
    std::string log = run.log();
    std::size_t first = log.find("BWAGENT#2: Exit requested by User");
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("BWAGENT#2: Exit requested by User", first + 1), std::string::npos) << log;
    EXPECT_EQ(run.agent.slots[SmtpSlot].infoText.get(), "Exit requested by User");
}

TEST(PostingWorker, PostingOffLeavesTheFilesAndOpensNoConnection) {
    PostingRun run;
    run.settings.nntpPosting = 0;
    // The flag is set before the run and must still be set afterwards: the posting worker leaves
    // an earlier failure in place.
    run.agent.slots[SmtpSlot].failed = 1;   // the SMTP worker's failure, before posting began
    run.outgoing("n0001.OUT", article("<one@x>", "one"));
    ScriptedServer server({}, 300);
    // No connection is expected, so the script is not awaited.
    run.run(server, false);
    EXPECT_EQ(server.connectionsAccepted(), 0);
    EXPECT_EQ(run.spool("*.*"), std::vector<std::string>{"n0001.OUT"});
    EXPECT_TRUE(run.failed());
}

// An empty server name skips the configuration silently: it logs neither line, keeps the file, and
// records no failure.
TEST(PostingWorker, AConfigurationWithoutANewsServerIsPassedOver) {
    PostingRun run;
    run.settings.serverName.clear();
    run.outgoing("n0001.OUT", article("<one@x>", "one"));
    ScriptedServer server({}, 300);
    run.run(server, false);
    EXPECT_EQ(server.connectionsAccepted(), 0);
    EXPECT_EQ(run.spool("*.*"), std::vector<std::string>{"n0001.OUT"});
    EXPECT_FALSE(run.logged("BWAGENT#2: Nothing to send to")) << run.log();
    EXPECT_FALSE(run.logged("BWAGENT#2: No Nntp-Server specified")) << run.log();
    EXPECT_FALSE(run.failed());
}

// With nothing to post, the worker logs "Nothing to send to" and still connects to serve requests.
// Only the "*" record is fetched here. It is then marked 255 in its second field, while the "MAIN"
// record is left as it was.
TEST(PostingWorker, RequestsForEveryConfigurationAreServedOverAConnectionOfTheirOwn) {
    PostingRun run;
    run.host.writeFile("REQUEST.ID", encodeRequestRecord({1, 0, "*", "<want@x>"})
                                         + encodeRequestRecord({1, 0, "MAIN", "<main@x>"}));
    ScriptedServer server({sendLine(Greeting), expect("ARTICLE <want@x>"),
                           sendLine("220 0 <want@x> article"), sendLine("Subject: wanted"),
                           sendLine("Message-ID: <want@x>"), sendLine(""), sendLine("..dotted"), sendLine("."),
                           expect("QUIT"), sendLine("205 Bye!")});
    run.run(server);
    EXPECT_TRUE(run.logged("Nothing to send to 127.0.0.1"));
    std::vector<std::string> stored = run.spool("N????.MSG");
    ASSERT_EQ(stored.size(), 1u) << run.log();
    RnewsRecords records = parseRnewsRecords(run.host.readFile("NEWS/" + stored.front()));
    ASSERT_EQ(records.articles.size(), 1u);
    // The article is stored as an rnews record with an X-BW-Mode header put in front, and the
    // server's dot-stuffing is undone: "..dotted" is stored as ".dotted".
    EXPECT_EQ(records.articles[0],
              "X-BW-Mode: Message-ID Request\nSubject: wanted\nMessage-ID: <want@x>\n\n.dotted\n");
    EXPECT_EQ(run.requests(), (std::vector<RequestRecord>{{1, 255, "*", "<want@x>"}, {1, 0, "MAIN", "<main@x>"}}));
    EXPECT_EQ(server.connectionsAccepted(), 1);
    EXPECT_FALSE(run.failed()) << run.log();
}

TEST(PostingWorker, ALanthornHostPostsThroughItsFirstConfigurationOnly) {
    PostingRun run(HostKind::Lanthorn);
    // Two configurations are published, each with its own spool and an article waiting in it. Only
    // the first one's file may be posted, over a single connection.
    run.agent.newsConfigCount = 2;
    platform::makeDirectory(run.host.pathOf("SECOND"));
    NewsSettings second = run.settings;
    second.configName = "SECOND.BFG";
    second.nntpSpool = run.host.pathOf("SECOND") + "\\";
    run.agent.news.slotSettings[FirstNewsSlot + 1].set(second);
    run.host.writeFile("SECOND/n0001.OUT", article("<second@x>", "second"));
    run.outgoing("n0001.OUT", article("<first@x>", "first"));
    ScriptedServer server(joined({{sendLine(Greeting)},
                                  postExchange("<first@x>", "first", "240 Article received"), Quit}));
    run.run(server);
    EXPECT_TRUE(run.spool("*.*").empty());
    EXPECT_TRUE(run.host.exists("SECOND/n0001.OUT"));
    EXPECT_EQ(server.connectionsAccepted(), 1);
}

// ---------------------------------------------------------------- waiting for the news worker

// The posting worker starts before its news worker has read the configuration and waits, with
// "Reading configuration" on its block, for what the test does in the news worker's or the
// console's place; it must go on right after that, not after a fixed pause.
struct ReleaseCase {
    const char* name;
    // What the test does in the news worker's or the console's place while the posting worker
    // waits.
    std::function<void(PostingRun& run)> release;
    bool posts;
    bool exitLogged;
};

// run() is not used here, so the settings are not published before the worker starts. The test
// waits until the block shows "Reading configuration", allows another 100 ms, and checks that
// nothing has happened yet. It then releases the worker and measures how long the worker takes to
// end.
TEST(PostingWorkerStart, GoesOnAsSoonAsTheNewsWorkerIsHeardFrom) {
    const ReleaseCase cases[] = {
        {"the news worker publishes its settings late",
         [](PostingRun& run) { run.agent.news.slotSettings[FirstNewsSlot].set(run.settings); }, true, false},
        {"the news worker ends without publishing",
         [](PostingRun& run) { run.agent.news.slotSettings[FirstNewsSlot].markWorkerEnded(); }, false, false},
        {"the user presses Escape", [](PostingRun& run) { handleConsoleKey(run.agent, EscapeKey); }, false, true},
    };
    for (const ReleaseCase& row : cases) {
        SCOPED_TRACE(row.name);
        PostingRun run;
        run.outgoing("n0001.OUT", article("<one@x>", "one"));
        ScriptedServer server(joined({{sendLine(Greeting)}, postExchange("<one@x>", "one", "240 Article received"), Quit}));
        // Only the first row ever publishes these settings, so the port matters there alone.
        run.settings.nntpPort = server.port();
        ASSERT_EQ(openRequestBase(run.agent), 1);
        // The worker runs on its own thread so that this thread can act in the news worker's or
        // the console's place.
        std::thread worker([&run] { postingWorkerMain(run.agent, SmtpSlot); });
        while (run.agent.slots[SmtpSlot].infoText.get() != "Reading configuration") platform::sleepMs(5);
        platform::sleepMs(100);
        EXPECT_EQ(run.agent.postingPhase, 0) << "still waiting";
        EXPECT_EQ(server.connectionsAccepted(), 0);

        auto released = std::chrono::steady_clock::now();
        row.release(run);
        worker.join();
        auto waited = std::chrono::steady_clock::now() - released;
        closeRequestBase(run.agent);
        // The start-up pause this replaces lasted 4.5 s for one configuration.
        EXPECT_LT(waited, std::chrono::seconds(2));
        // Phase 1 is reached in all three rows, including those that post nothing.
        EXPECT_EQ(run.agent.postingPhase, 1);
        EXPECT_EQ(server.connectionsAccepted(), row.posts ? 1 : 0);
        EXPECT_EQ(run.spool("*.*").empty(), row.posts) << run.log();
        EXPECT_EQ(run.logged("BWAGENT#2: Exit requested by User"), row.exitLogged) << run.log();
        EXPECT_FALSE(run.failed()) << run.log();
    }
}

}  // namespace
