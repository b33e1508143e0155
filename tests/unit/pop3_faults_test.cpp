// The POP3 worker against a scripted server: every fault a real server will not produce on demand.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/AgentState.h"
#include "core/LogFiles.h"
#include "platform/Platform.h"
#include "pop3/MailFilterCall.h"
#include "pop3/Pop3Worker.h"
#include "tests/support/FaultySpoolStorage.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/TestHost.h"

namespace {

using namespace script;

// Greeting without a time stamp in angle brackets, so the fixture's plain USER/PASS login applies.
const std::string Greeting = "+OK POP3 ready";

// Puts a greeting and an accepted USER/PASS login in front of rest. The user ann and password
// secret match SetUp's settings; greeting can be replaced to test when APOP is chosen.
Script loggedIn(Script rest, std::string greeting = Greeting) {
    Script steps = {sendLine(greeting), expect("USER ann"), sendLine("+OK"), expect("PASS secret"), sendLine("+OK")};
    steps.insert(steps.end(), rest.begin(), rest.end());
    return steps;
}

// Each line ends with CRLF, then the terminating ".\r\n" follows; an empty vector gives ".\r\n"
// alone. No dot-stuffing is done, and no caller passes a line that starts with a dot.
std::string multiLine(const std::vector<std::string>& lines) {
    std::string bytes;
    for (const std::string& line : lines)
        bytes += line + "\r\n";
    return bytes + ".\r\n";
}

// The header block that several tests send as the answer to TOP 1 0.
const std::vector<std::string> Header = {"From: Ann <ann@example.net>", "Subject: hello", "Message-ID: <m1@example.net>"};

// Each test gets a fresh host directory, agent state and spool storage. Tests that call run more
// than once reset the counters they check and reopen the log between calls.
class Pop3FaultsTest : public testing::Test {
protected:
    void SetUp() override {
        agent.programDir = host.path();
        agent.hostKind = HostKind::Brightwell2;
        agent.log.debugMode = true;
        openLogFile(agent, LogFileRole::Agent, host.pathOf("TAVO.LOG"));
        // ASSERT here stops the test before any worker runs if SPOOL cannot be made.
        ASSERT_TRUE(platform::makeDirectory(host.pathOf("SPOOL")));
        MailSettings& mail = agent.mail;
        mail.pop3Servers = "127.0.0.1";
        mail.pop3Users = "ann";
        mail.pop3Passwords = "secret";
        mail.pop3Apop = "N";
        mail.pop3Spools = host.pathOf("SPOOL");
        mail.pop3TimeOuts = "10";
        mail.pop3Envelopes = "ann@example.net";
        mail.pop3UseEnvelope = "N";
        mail.pop3Keep = "N";
        mail.pop3MaxLen = "0";
        // Every spool write goes through storage, so tests can watch each flush through
        // beforeFlush or make it fail.
        agent.spoolStorage = &storage;
    }

    // Runs the worker against the script to its end and returns what the client sent.
    std::vector<std::string> run(ScriptedServer& server) {
        // The account's port is taken from the server just built, so each ScriptedServer needs its
        // own run call.
        agent.mail.pop3Ports = std::to_string(server.port());
        // Runs the worker on this thread; it returns only when the worker has finished all its
        // accounts.
        pop3WorkerMain(agent, Pop3Slot);
        // waitFinished confirms the script reached its end. failures must be empty, meaning every
        // expected line arrived as scripted.
        EXPECT_TRUE(server.waitFinished());
        EXPECT_EQ(server.failures(), std::vector<std::string>{});
        // The log is closed so that log() reads it whole. Any later run in the same test needs
        // openLogFile first, as the loops below do.
        closeLogFiles(agent);
        return server.received();
    }
    // Reads the whole file on each call, so logged sees every line written so far.
    std::string log() const { return host.readFile("TAVO.LOG"); }
    bool logged(const std::string& text) const { return log().find(text) != std::string::npos; }
    std::vector<std::string> spoolNames() const { return platform::listDirectory(host.pathOf("SPOOL"), "*.*"); }

    // Joins the name to SPOOL with a backslash, giving the same form of path that the flush hook
    // receives.
    std::string spoolPath(const std::string& name) const { return host.pathOf("SPOOL") + "\\" + name; }
    // Clears SPOOL between loop cases, so that spoolNames shows only the current run's files.
    void emptySpool() const {
        for (const std::string& name : spoolNames())
            platform::removeFile(spoolPath(name));
    }

    TestHost host;
    AgentState agent;
    FaultySpoolStorage storage;
};

// A server that closes before any greeting counts as a host not found. Both the worker's failure
// flag and its slot's flag are set, and nothing is sent.
TEST_F(Pop3FaultsTest, NoGreetingMeansHostNotFound) {
    ScriptedServer server({close()});
    EXPECT_EQ(run(server), std::vector<std::string>{});
    EXPECT_EQ(agent.pop3InfoText.get(), "Host not found");
    EXPECT_TRUE(logged("POP3 Server 127.0.0.1 not found"));
    EXPECT_EQ(agent.pop3Failed.load(), 1);
    EXPECT_EQ(agent.slots[Pop3Slot].failed.load(), 1);
}

// The client sends nothing after a negative greeting, not even QUIT. openConnections returning to
// 0 shows the socket was closed.
TEST_F(Pop3FaultsTest, NegativeGreetingIsShownAndItsConnectionClosedAtOnce) {
    ScriptedServer server({sendLine("-ERR too busy")});
    EXPECT_EQ(run(server), std::vector<std::string>{});
    EXPECT_EQ(agent.pop3InfoText.get(), "-ERR too busy");
    EXPECT_TRUE(logged("-ERR too busy"));
    EXPECT_EQ(agent.pop3Failed.load(), 1);
    EXPECT_EQ(agent.openConnections.load(), 0);
}

// One refused-login case: the script the server plays and the lines the client must send in
// answer.
struct LoginRefusal {
    const char* name;
    Script script;
    std::string infoText;
    std::vector<std::string> sent;
};

TEST_F(Pop3FaultsTest, RefusedLoginIsReportedAndEndsWithQuit) {
    const std::vector<LoginRefusal> cases = {
        {"user", {sendLine(Greeting), expect("USER ann"), sendLine("-ERR unknown user"), expect("QUIT"), sendLine("+OK")},
         "No Permission, wrong User", {"USER ann", "QUIT"}},
        {"password",
         {sendLine(Greeting), expect("USER ann"), sendLine("+OK"), expect("PASS secret"), sendLine("-ERR bad password"),
          expect("QUIT"), sendLine("+OK")},
         "No Permission, wrong Password", {"USER ann", "PASS secret", "QUIT"}},
    };
    // pop3Failed is reset so each case's count is its own. The log assertions after the loop look
    // for the lines of both cases.
    for (const LoginRefusal& c : cases) {
        SCOPED_TRACE(c.name);
        agent.pop3Failed = 0;
        ScriptedServer server(c.script);
        EXPECT_EQ(run(server), c.sent);
        EXPECT_EQ(agent.pop3Failed.load(), 1);
        EXPECT_EQ(agent.pop3Authenticated.load(), 0);
        openLogFile(agent, LogFileRole::Agent, host.pathOf("TAVO.LOG"));
    }
    EXPECT_TRUE(logged("-ERR unknown user"));
    EXPECT_TRUE(logged("-ERR bad password"));
}

// APOP is chosen because the greeting holds an angle-bracketed time stamp with an '@'. The digest
// is taken over that time stamp and pop3Passwords, and the login is followed by STAT on an empty
// mailbox.
TEST_F(Pop3FaultsTest, ApopIsUsedOnlyWhenTheGreetingCarriesATimeStampWithAnAtSign) {
    agent.mail.pop3Apop = "Y";
    agent.mail.pop3Passwords = "tanstaafl";
    // Digest: MD5 of the time stamp followed by the password.
    ScriptedServer server({sendLine("+OK POP3 server ready <1896.697170952@dbc.mtview.ca.us>"),
                           expect("APOP ann a6f0dd348916c9ee9539661f94c75203"), sendLine("+OK maildrop has 0"),
                           expect("STAT"), sendLine("+OK 0 0"), expect("QUIT"), sendLine("+OK")});
    run(server);
    EXPECT_EQ(agent.pop3Failed.load(), 0);
    // "Disconnected" is also the info text after a session that ended normally.
    EXPECT_EQ(agent.pop3InfoText.get(), "Disconnected");
    EXPECT_TRUE(logged("POP3 Authentication established"));
    EXPECT_TRUE(logged("0 Messages with 0 (Bytes)"));
}

// The greeting holds two angle-bracketed spans. Per the expected digest, only the first one,
// brackets included, is hashed, and its '+', '/' and '=' characters are taken as they are. A
// refused APOP still ends with QUIT.
TEST_F(Pop3FaultsTest, TimeStampIsTakenAsOneOpaqueText) {
    agent.mail.pop3Apop = "Y";
    // The digest is MD5 of "<5436.9.6b1d+f0d/HRB=@vm>secret".
    ScriptedServer server({sendLine("+OK Dovecot ready. <5436.9.6b1d+f0d/HRB=@vm> more <text>"),
                           expect("APOP ann 8b842e7b3236fb041a7114c010ab2ef6"), sendLine("-ERR authentication failed"),
                           expect("QUIT"), sendLine("+OK")});
    run(server);
    EXPECT_EQ(agent.pop3InfoText.get(), "Disconnected");
    EXPECT_TRUE(logged("-ERR authentication failed"));
    EXPECT_EQ(agent.pop3Failed.load(), 1);
}

// The time stamp has no '@', so even with Apop Y the client logs in with USER and PASS.
TEST_F(Pop3FaultsTest, GreetingWithoutAtSignFallsBackToUserAndPass) {
    agent.mail.pop3Apop = "Y";
    ScriptedServer server(loggedIn({expect("STAT"), sendLine("+OK 0 0"), expect("QUIT"), sendLine("+OK")},
                                   "+OK ready <1896.697170952>"));
    EXPECT_EQ(run(server), (std::vector<std::string>{"USER ann", "PASS secret", "STAT", "QUIT"}));
}

// With no user name, no login command is sent at all; only QUIT follows the greeting.
TEST_F(Pop3FaultsTest, EmptyUserSendsNothingButQuit) {
    agent.mail.pop3Users = "";
    ScriptedServer server({sendLine(Greeting), expect("QUIT"), sendLine("+OK")});
    EXPECT_EQ(run(server), std::vector<std::string>{"QUIT"});
}

TEST_F(Pop3FaultsTest, RefusedStatEndsWithQuit) {
    ScriptedServer server(loggedIn({expect("STAT"), sendLine("-ERR"), expect("QUIT"), sendLine("+OK")}));
    run(server);
    EXPECT_TRUE(logged("Error on receiving Mailbox Status"));
    EXPECT_EQ(agent.pop3Failed.load(), 1);
}

// Two servers are listed, but only one connection is accepted. The expected lines end at UIDL with
// no QUIT, so the whole worker stops there and not just this account.
TEST_F(Pop3FaultsTest, RefusedUidlEndsTheWorkerWithoutQuitAndWithoutFurtherAccounts) {
    agent.mail.pop3Servers = "127.0.0.1 127.0.0.1";
    ScriptedServer server(loggedIn({expect("STAT"), sendLine("+OK 2 300"), expect("UIDL"), sendLine("-ERR")}));
    std::vector<std::string> sent = run(server);
    EXPECT_EQ(sent, (std::vector<std::string>{"USER ann", "PASS secret", "STAT", "UIDL"}));
    EXPECT_EQ(server.connectionsAccepted(), 1);
    EXPECT_TRUE(logged("Error on receiving Mailbox Informations"));
    EXPECT_EQ(agent.pop3Failed.load(), 1);
}

TEST_F(Pop3FaultsTest, StatisticsOnlyModeAsksStatAndQuits) {
    agent.pop3StatisticOnly = 1;
    ScriptedServer server(loggedIn({expect("STAT"), sendLine("+OK 5 1234"), expect("QUIT"), sendLine("+OK")}));
    EXPECT_EQ(run(server), (std::vector<std::string>{"USER ann", "PASS secret", "STAT", "QUIT"}));
    EXPECT_TRUE(logged("5 Messages with 1234 (Bytes)"));
    // The mailbox size comes from the second number of STAT's answer.
    EXPECT_EQ(agent.pop3MailboxBytes.load(), 1234u);
}

// Plays the login, a STAT of two messages and their UIDL list, then expects TOP 1 0. Callers
// supply the answer to that TOP and everything after it.
Script uptoTop(Script rest) {
    Script steps = loggedIn({expect("STAT"), sendLine("+OK 2 300"), expect("UIDL"),
                             sendRaw("+OK\r\n" + multiLine({"1 uid-one", "2 uid-two"})), expect("TOP 1 0")});
    steps.insert(steps.end(), rest.begin(), rest.end());
    return steps;
}

// A refused TOP or RETR ends the account at message 1. QUIT is still sent, TOP 2 0 never is, and
// nothing reaches the spool.
TEST_F(Pop3FaultsTest, RefusedTopOrRetrLeavesTheRestOfTheAccountAlone) {
    const std::vector<std::pair<std::string, Script>> cases = {
        {"TOP 1 0", uptoTop({sendLine("-ERR no such message"), expect("QUIT"), sendLine("+OK")})},
        {"RETR 1", uptoTop({sendRaw("+OK 150\r\n" + multiLine(Header)), expect("RETR 1"),
                            sendLine("-ERR no such message"), expect("QUIT"), sendLine("+OK")})},
    };
    // Each case runs against a fresh server; the counter is reset and the log reopened, because
    // run closed it.
    for (const auto& [command, script] : cases) {
        SCOPED_TRACE(command);
        agent.pop3Failed = 0;
        ScriptedServer server(script);
        std::vector<std::string> sent = run(server);
        EXPECT_EQ(sent.back(), "QUIT");
        EXPECT_EQ(std::count(sent.begin(), sent.end(), "TOP 2 0"), 0);
        EXPECT_TRUE(logged(command));
        EXPECT_TRUE(logged("-ERR no such message"));
        EXPECT_EQ(agent.pop3Failed.load(), 1);
        EXPECT_TRUE(spoolNames().empty());
        openLogFile(agent, LogFileRole::Agent, host.pathOf("TAVO.LOG"));
    }
}

// The body arrives without its terminating line and the connection then closes mid-line. No DELE
// goes out, no spool file is left, and no new mail is reported.
TEST_F(Pop3FaultsTest, DropInTheMiddleOfRetrLeavesNoMessageAndNoDele) {
    ScriptedServer server(uptoTop({sendRaw("+OK 150\r\n" + multiLine(Header)), expect("RETR 1"),
                                   sendRaw("+OK 150\r\nFrom: Ann <ann@example.net>\r\nSubject: hello\r\n\r\nfirst "),
                                   closeMidLine("body line")}));
    std::vector<std::string> sent = run(server);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "DELE 1"), 0);
    EXPECT_TRUE(spoolNames().empty());
    EXPECT_EQ(agent.pop3Failed.load(), 1);
    EXPECT_EQ(agent.pop3NewMail.load(), 0);
}

// Cuts the content just past the end of the first line that begins with a tab (found as "\n\t").
// The body returned is everything after that line.
std::string spoolBody(const std::string& content) {
    // Everything after the two Received lines.
    std::size_t tab = content.find("\n\t");
    return content.substr(content.find('\n', tab + 1) + 1);
}

// The connection hands long lines over in pieces of 64 KiB; a line of exactly a multiple of that
// size must not swallow the line after it.
TEST_F(Pop3FaultsTest, LongHeaderLinesReachTheSpoolAsTheLinesTheyWere) {
    // Each line is exactly length characters long, since "X-Huge: " is 8 characters. 131072 is
    // 2×65536 and 65536 is one piece, so both end exactly on a piece boundary; 200008 does not.
    for (std::size_t length : {std::size_t{200008}, std::size_t{131072}, std::size_t{65536}}) {
        SCOPED_TRACE(length);
        // Emptying the spool first lets the check below expect exactly one file, M0000.MSG.
        emptySpool();
        std::string huge = "X-Huge: " + std::string(length - 8, 'h');
        // The RETR answer adds X-After after Subject, so a line swallowed at a piece boundary
        // would show in the spool. The refused TOP 2 0 then ends the account after message 1 was
        // deleted.
        ScriptedServer server(uptoTop({sendRaw("+OK 200100\r\n" + multiLine({huge, "Subject: big"})), expect("RETR 1"),
                                       sendRaw("+OK 200100\r\n" + multiLine({huge, "Subject: big", "X-After: more", "",
                                                                              "body"})),
                                       expect("DELE 1"), sendLine("+OK"), expect("TOP 2 0"), sendLine("-ERR"),
                                       expect("QUIT"), sendLine("+OK")}));
        run(server);
        ASSERT_EQ(spoolNames(), std::vector<std::string>{"M0000.MSG"});
        // The spool file holds LF line endings and ends with ".\nQUIT\n".
        EXPECT_EQ(spoolBody(host.readFile("SPOOL/M0000.MSG")),
                  huge + "\nSubject: big\nX-After: more\n\nbody\n.\nQUIT\n");
        openLogFile(agent, LogFileRole::Agent, host.pathOf("TAVO.LOG"));
    }
}

// The RETR answer has headers but no empty line. The spool file gains one before the final ".",
// and the message is still deleted.
TEST_F(Pop3FaultsTest, MessageEndingBeforeItsEmptyLineGetsOneAndIsDeletedAfterwards) {
    ScriptedServer server(uptoTop({sendRaw("+OK 60\r\n" + multiLine(Header)), expect("RETR 1"),
                                   sendRaw("+OK 60\r\n" + multiLine(Header)), expect("DELE 1"), sendLine("+OK"),
                                   expect("TOP 2 0"), sendLine("-ERR"), expect("QUIT"), sendLine("+OK")}));
    run(server);
    ASSERT_EQ(spoolNames(), std::vector<std::string>{"M0000.MSG"});
    EXPECT_EQ(spoolBody(host.readFile("SPOOL/M0000.MSG")),
              "From: Ann <ann@example.net>\nSubject: hello\nMessage-ID: <m1@example.net>\n\n.\nQUIT\n");
    EXPECT_EQ(agent.pop3NewMail.load(), 1);
}

TEST_F(Pop3FaultsTest, KeptMailPassesOverEverythingUpToTheLastKnownUid) {
    agent.mail.pop3Keep = "Y";
    agent.uidlBase = "<uid-two@ann.127.0.0.1.tavo>\r\n";
    ScriptedServer server(loggedIn({expect("STAT"), sendLine("+OK 3 300"), expect("UIDL"),
                                    sendRaw("+OK\r\n" + multiLine({"1 uid-one", "2 uid-two", "3 uid-three"})),
                                    expect("TOP 3 0"), sendRaw("+OK 0\r\n" + multiLine({"Subject: three"})),
                                    expect("LIST 3"), sendLine("+OK 3 77"), expect("RETR 3"),
                                    sendRaw("+OK\r\n" + multiLine({"Subject: three", "", "b"})), expect("QUIT"),
                                    sendLine("+OK")}));
    run(server);
    EXPECT_TRUE(logged("2 Messages on Hold"));
    EXPECT_EQ(agent.uidlBase, "<uid-two@ann.127.0.0.1.tavo>\r\n<uid-three@ann.127.0.0.1.tavo>\r\n");
    // Without a Message-ID of its own the message is known by its UIDL key.
    EXPECT_EQ(agent.mailDupebase, "<uid-three@ann.127.0.0.1.tavo>\r\n");
    EXPECT_EQ(agent.pop3MessageSize.load(), 77u);
}

// filterLoaded is set with no verdict function at all. The next test differs only in this flag,
// and there the capitals are kept, so the replacement hangs on the filter being loaded.
TEST_F(Pop3FaultsTest, EnvelopeRecipientInCapitalsIsReplacedByTheAccountsWhenTheFilterRuns) {
    agent.filterLoaded = 1;
    agent.mail.pop3UseEnvelope = "Y";
    const std::vector<std::string> header = {"Subject: s", "Envelope-To: BOB@EXAMPLE.NET", "Message-ID: <e@x>"};
    ScriptedServer server(uptoTop({sendRaw("+OK 90\r\n" + multiLine(header)), expect("RETR 1"),
                                   sendRaw("+OK 90\r\n" + multiLine({"Subject: s", "", "b"})), expect("DELE 1"),
                                   sendLine("+OK"), expect("TOP 2 0"), sendLine("-ERR"), expect("QUIT"),
                                   sendLine("+OK")}));
    run(server);
    EXPECT_TRUE(logged("Incorrect Envelope-To (BOB@EXAMPLE.NET), using Pop3Envelope (ann@example.net) for internal "
                       "Sievewright."));
    ASSERT_EQ(spoolNames(), std::vector<std::string>{"M0000.MSG"});
    // The replaced address shows in the spool file's RCPT TO line.
    EXPECT_NE(host.readFile("SPOOL/M0000.MSG").find("\nRCPT TO:<ann@example.net>\n"), std::string::npos);
}

TEST_F(Pop3FaultsTest, EnvelopeToIsUsedAsItIsWithoutAFilter) {
    agent.mail.pop3UseEnvelope = "Y";
    const std::vector<std::string> header = {"Subject: s", "Envelope-To: BOB@EXAMPLE.NET", "Message-ID: <e@x>"};
    ScriptedServer server(uptoTop({sendRaw("+OK 90\r\n" + multiLine(header)), expect("RETR 1"),
                                   sendRaw("+OK 90\r\n" + multiLine({"Subject: s", "", "b"})), expect("DELE 1"),
                                   sendLine("+OK"), expect("TOP 2 0"), sendLine("-ERR"), expect("QUIT"),
                                   sendLine("+OK")}));
    run(server);
    ASSERT_EQ(spoolNames(), std::vector<std::string>{"M0000.MSG"});
    EXPECT_NE(host.readFile("SPOOL/M0000.MSG").find("\nRCPT TO:<BOB@EXAMPLE.NET>\n"), std::string::npos);
}

// The exit request is set before the run. Message 1 is still fetched and deleted, then QUIT
// follows without TOP 2 0, and the second listed server is never contacted.
TEST_F(Pop3FaultsTest, ExitRequestStopsAfterTheCurrentMessageAndBeforeTheNextAccount) {
    agent.exitRequested = 1;
    agent.mail.pop3Servers = "127.0.0.1 127.0.0.1";
    ScriptedServer server(uptoTop({sendRaw("+OK 60\r\n" + multiLine(Header)), expect("RETR 1"),
                                   sendRaw("+OK 60\r\n" + multiLine({"Subject: s", "", "b"})), expect("DELE 1"),
                                   sendLine("+OK"), expect("QUIT"), sendLine("+OK")}));
    std::vector<std::string> sent = run(server);
    EXPECT_EQ(sent.back(), "QUIT");
    EXPECT_EQ(server.connectionsAccepted(), 1);
    EXPECT_EQ(agent.pop3InfoText.get(), "Exit requested by User");
    EXPECT_EQ(spoolNames(), std::vector<std::string>{"M0000.MSG"});
}

// ---------------------------------------------------------------- spool files on disk before QUIT

Script oneMessageDeleted(Script rest) {
    // Plays a whole session for one message up to an accepted DELE 1. rest picks what follows:
    // RSET, QUIT or a drop.
    Script steps = loggedIn({expect("STAT"), sendLine("+OK 1 60"), expect("UIDL"),
                             sendRaw("+OK\r\n" + multiLine({"1 uid-one"})), expect("TOP 1 0"),
                             sendRaw("+OK 60\r\n" + multiLine(Header)), expect("RETR 1"),
                             sendRaw("+OK 60\r\n" + multiLine({"Subject: s", "", "b"})), expect("DELE 1"),
                             sendLine("+OK")});
    steps.insert(steps.end(), rest.begin(), rest.end());
    return steps;
}

TEST_F(Pop3FaultsTest, QuitFollowsOneFlushOfEverySpoolFileOfTheSession) {
    ScriptedServer server(uptoTop({sendRaw("+OK 60\r\n" + multiLine(Header)), expect("RETR 1"),
                                   sendRaw("+OK 60\r\n" + multiLine({"Subject: one", "", "b"})), expect("DELE 1"),
                                   sendLine("+OK"), expect("TOP 2 0"),
                                   sendRaw("+OK 60\r\n" + multiLine({"Message-ID: <m2@example.net>"})),
                                   expect("RETR 2"), sendRaw("+OK 60\r\n" + multiLine({"Subject: two", "", "b"})),
                                   expect("DELE 2"), sendLine("+OK"), expect("QUIT"), sendLine("+OK")}));
    // Taken at the moment of the flush: the paths to flush, the files then in SPOOL, and the lines
    // the server had received so far.
    struct Flush {
        std::vector<std::string> paths, spoolNames, sentBefore;
    };
    std::vector<Flush> flushes;
    // The hook runs inside the worker, just before the flush. server is captured by reference, so
    // received() shows the lines sent up to that moment.
    storage.beforeFlush = [&](const std::vector<std::string>& paths) {
        flushes.push_back({paths, spoolNames(), server.received()});
    };
    std::vector<std::string> sent = run(server);

    ASSERT_EQ(flushes.size(), 1u);
    EXPECT_EQ(flushes[0].paths, (std::vector<std::string>{spoolPath("M0000.MSG"), spoolPath("M0001.MSG")}));
    // Both files were complete under their final names, and both deletions sent, before the flush;
    // QUIT, which makes the server carry them out, only after it.
    EXPECT_EQ(flushes[0].spoolNames, (std::vector<std::string>{"M0000.MSG", "M0001.MSG"}));
    // All the lines sent except the final QUIT.
    std::vector<std::string> beforeQuit(sent.begin(), sent.end() - 1);
    EXPECT_EQ(flushes[0].sentBefore, beforeQuit);
    EXPECT_EQ(sent.back(), "QUIT");
    EXPECT_EQ(std::count(beforeQuit.begin(), beforeQuit.end(), "DELE 2"), 1);
    EXPECT_EQ(agent.pop3Failed.load(), 0);
}

// Stands in for the host importing the first spool file while the worker looks at the second
// message.
int importFirstSpoolFile(AgentState&, MailFilterCall& call) {
    // The name is appended with no separator, so spoolDirectory must already end in one. Removing
    // the file here makes it vanish between its writing and the flush.
    platform::removeFile(call.noticeTarget.spoolDirectory + "M0000.MSG");
    return 1;
}

TEST_F(Pop3FaultsTest, SpoolFileTheHostImportedMeanwhileIsLeftOutOfTheFlush) {
    agent.filterLoaded = 1;
    agent.mailFilter = importFirstSpoolFile;
    ScriptedServer server(uptoTop({sendRaw("+OK 60\r\n" + multiLine(Header)), expect("RETR 1"),
                                   sendRaw("+OK 60\r\n" + multiLine({"Subject: one", "", "b"})), expect("DELE 1"),
                                   sendLine("+OK"), expect("TOP 2 0"),
                                   sendRaw("+OK 60\r\n" + multiLine({"Message-ID: <m2@example.net>"})),
                                   expect("RETR 2"), sendRaw("+OK 60\r\n" + multiLine({"Subject: two", "", "b"})),
                                   expect("DELE 2"), sendLine("+OK"), expect("QUIT"), sendLine("+OK")}));
    std::vector<std::string> sent = run(server);
    // The vanished file is left out of the only flush. No RSET is sent, so its absence does not
    // count as a failed flush.
    EXPECT_EQ(storage.flushes(), std::vector<std::vector<std::string>>{{spoolPath("M0001.MSG")}});
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "RSET"), 0);
    EXPECT_EQ(agent.pop3Failed.load(), 0);
}

TEST_F(Pop3FaultsTest, FailedFlushTakesTheDeletionsBackBeforeQuit) {
    const struct {
        const char* name;
        Script end;
        std::vector<std::string> lastSent;
    } cases[] = {
        {"RSET accepted: the session ends with QUIT", {expect("RSET"), sendLine("+OK"), expect("QUIT"), sendLine("+OK")},
         {"DELE 1", "RSET", "QUIT"}},
        // Without the server's word that the marks are gone, QUIT would carry the deletions out.
        {"RSET refused: the connection is dropped without QUIT", {expect("RSET"), sendLine("-ERR")}, {"DELE 1", "RSET"}},
    };
    std::vector<std::string> flushed;
    // Every flush fails. beforeFlush still runs first, so flushed records which paths the worker
    // tried.
    storage.failAt(FaultySpoolStorage::Step::Flush);
    storage.beforeFlush = [&](const std::vector<std::string>& paths) {
        flushed.insert(flushed.end(), paths.begin(), paths.end());
    };
    // Per case, the spool, the recorded paths and both failure counters are reset, and the log is
    // reopened at the end, so no case sees another's results.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        emptySpool();
        flushed.clear();
        agent.pop3Failed = 0;
        agent.slots[Pop3Slot].failed = 0;
        ScriptedServer server(oneMessageDeleted(c.end));
        std::vector<std::string> sent = run(server);
        ASSERT_GE(sent.size(), c.lastSent.size());
        // Compares only the tail of the lines sent with lastSent, since the login and fetch lines
        // before it are the same in both cases.
        EXPECT_EQ(std::vector<std::string>(sent.end() - static_cast<long>(c.lastSent.size()), sent.end()), c.lastSent);
        // The worker tries one flush per session, naming the single spool file.
        EXPECT_EQ(flushed, std::vector<std::string>{spoolPath("M0000.MSG")});
        EXPECT_TRUE(logged("Error writing the spool files to disk, messages left on the server"));
        EXPECT_EQ(agent.pop3Failed.load(), 1);
        EXPECT_EQ(agent.slots[Pop3Slot].failed.load(), 1);
        // No connection is left open in either case, including the one dropped after RSET was
        // refused.
        EXPECT_EQ(agent.openConnections.load(), 0);
        // The message stays in the spool: fetched twice is better than lost.
        EXPECT_EQ(spoolNames(), std::vector<std::string>{"M0000.MSG"});
        openLogFile(agent, LogFileRole::Agent, host.pathOf("TAVO.LOG"));
    }
}

}  // namespace
