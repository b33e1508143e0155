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
#include "tests/support/EmbeddedCertificates.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/TestHost.h"
#include "tests/unit/pop3/Pop3TestSupport.h"

namespace {

using namespace script;

// Positive greeting with no angle-bracketed time stamp, so even with APOP switched on the worker
// has nothing to digest and logs in with USER and PASS, as
// GreetingWithoutAtSignFallsBackToUserAndPass shows for a stamp without an at sign.
const std::string Greeting = "+OK POP3 ready";

// Builds a script that opens with the greeting and a successful USER ann / PASS secret exchange,
// then appends the caller's steps. The server checks expected lines in order, so rest must start
// with the worker's first command after login. For example, loggedIn({expect("STAT"), ...}) gives:
// greeting, expect USER ann, +OK, expect PASS secret, +OK, expect STAT, and so on.
Script loggedIn(Script rest, std::string greeting = Greeting) {
    Script steps = {sendLine(greeting), expect("USER ann"), sendLine("+OK"), expect("PASS secret"), sendLine("+OK")};
    steps.insert(steps.end(), rest.begin(), rest.end());
    return steps;
}

// Three header lines that many scripts serve as the answer to TOP. They contain no empty line, so
// a RETR answered with them alone is a message that ends before its header separator.
const std::vector<std::string> Header = {"From: Ann <ann@example.net>", "Subject: hello", "Message-ID: <m1@example.net>"};

// Pop3Run supplies the agent, host, storage and the helpers run, logged, spoolNames, spoolPath and
// log. run(server) returns the lines the worker sent, in order.
class Pop3FaultsTest : public testing::Test, protected Pop3Run {};

// The server closes before greeting. The worker sends nothing, reports the host as not found, and
// counts one failure both in the worker total and in its slot.
TEST_F(Pop3FaultsTest, NoGreetingMeansHostNotFound) {
    ScriptedServer server({close()});
    EXPECT_EQ(run(server), std::vector<std::string>{});
    EXPECT_EQ(agent.pop3InfoText.get(), "Host not found");
    EXPECT_TRUE(logged("POP3 Server 127.0.0.1 not found"));
    EXPECT_EQ(agent.pop3Failed.load(), 1);
    EXPECT_EQ(agent.slots[Pop3Slot].failed.load(), 1);
}

// A negative greeting becomes the info text and a log line. No command is sent, not even QUIT, and
// openConnections returning to zero shows the socket was closed.
TEST_F(Pop3FaultsTest, NegativeGreetingIsShownAndItsConnectionClosedAtOnce) {
    ScriptedServer server({sendLine("-ERR too busy")});
    EXPECT_EQ(run(server), std::vector<std::string>{});
    EXPECT_EQ(agent.pop3InfoText.get(), "-ERR too busy");
    EXPECT_TRUE(logged("-ERR too busy"));
    EXPECT_EQ(agent.pop3Failed.load(), 1);
    EXPECT_EQ(agent.openConnections.load(), 0);
}

// One refusal case: the script up to the refusal and QUIT, the lines the worker must have sent,
// and the server text that must reach the log.
struct LoginRefusal {
    const char* name;
    Script script;
    std::string infoText;
    std::vector<std::string> sent;
    std::string logged;
};

// Whether the refusal comes at USER or at PASS, the worker sends QUIT next, counts a failure and
// never marks the account authenticated.
TEST_F(Pop3FaultsTest, RefusedLoginIsReportedAndEndsWithQuit) {
    const std::vector<LoginRefusal> cases = {
        {"user", {sendLine(Greeting), expect("USER ann"), sendLine("-ERR unknown user"), expect("QUIT"), sendLine("+OK")},
         "No Permission, wrong User", {"USER ann", "QUIT"}, "-ERR unknown user"},
        {"password",
         {sendLine(Greeting), expect("USER ann"), sendLine("+OK"), expect("PASS secret"), sendLine("-ERR bad password"),
          expect("QUIT"), sendLine("+OK")},
         "No Permission, wrong Password", {"USER ann", "PASS secret", "QUIT"}, "-ERR bad password"},
    };
    for (const LoginRefusal& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fixture per case keeps each failure count at one instead of accumulating across
        // cases.
        Pop3Run fixture;
        ScriptedServer server(c.script);
        EXPECT_EQ(fixture.run(server), c.sent);
        EXPECT_EQ(fixture.agent.pop3Failed.load(), 1);
        EXPECT_EQ(fixture.agent.pop3Authenticated.load(), 0);
        EXPECT_TRUE(fixture.logged(c.logged));
    }
}

// The greeting's <...@...> stamp makes the worker send APOP with the user and a hex digest in
// place of USER and PASS. The server then reports an empty maildrop, so STAT is followed directly
// by QUIT with no failure.
TEST_F(Pop3FaultsTest, ApopIsUsedOnlyWhenTheGreetingCarriesATimeStampWithAnAtSign) {
    agent.mail.pop3Apop = "Y";
    // The password that, combined with the greeting's time stamp, produces the digest the script
    // expects.
    agent.mail.pop3Passwords = "tanstaafl";
    // Digest: MD5 of the time stamp followed by the password.
    ScriptedServer server({sendLine("+OK POP3 server ready <1896.697170952@dbc.mtview.ca.us>"),
                           expect("APOP ann a6f0dd348916c9ee9539661f94c75203"), sendLine("+OK maildrop has 0"),
                           expect("STAT"), sendLine("+OK 0 0"), expect("QUIT"), sendLine("+OK")});
    run(server);
    EXPECT_EQ(agent.pop3Failed.load(), 0);
    EXPECT_EQ(agent.pop3InfoText.get(), "Disconnected");
    EXPECT_TRUE(logged("POP3 Authentication established"));
    EXPECT_TRUE(logged("0 Messages with 0 (Bytes)"));
}

// The stamp contains +, / and =, and the greeting carries a second <text> after it. The worker
// must digest the first bracketed stamp exactly as written. The server's refusal is logged,
// followed by QUIT, and one failure is counted.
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

// Angle brackets without an at sign are not a time stamp, so APOP is skipped even though pop3Apop
// is Y.
TEST_F(Pop3FaultsTest, GreetingWithoutAtSignFallsBackToUserAndPass) {
    agent.mail.pop3Apop = "Y";
    ScriptedServer server(loggedIn({expect("STAT"), sendLine("+OK 0 0"), expect("QUIT"), sendLine("+OK")},
                                   "+OK ready <1896.697170952>"));
    EXPECT_EQ(run(server), (std::vector<std::string>{"USER ann", "PASS secret", "STAT", "QUIT"}));
}

// With no user name the worker attempts no login at all and answers the greeting with QUIT alone.
TEST_F(Pop3FaultsTest, EmptyUserSendsNothingButQuit) {
    agent.mail.pop3Users = "";
    ScriptedServer server({sendLine(Greeting), expect("QUIT"), sendLine("+OK")});
    EXPECT_EQ(run(server), std::vector<std::string>{"QUIT"});
}

// A refused STAT is logged and counted, but the session still ends politely with QUIT.
TEST_F(Pop3FaultsTest, RefusedStatEndsWithQuit) {
    ScriptedServer server(loggedIn({expect("STAT"), sendLine("-ERR"), expect("QUIT"), sendLine("+OK")}));
    run(server);
    EXPECT_TRUE(logged("Error on receiving Mailbox Status"));
    EXPECT_EQ(agent.pop3Failed.load(), 1);
}

// Two servers are configured and both point at the scripted server. Only one connection arrives,
// so a UIDL refusal ends the whole worker, not just this account. The script stops after -ERR, so
// any QUIT would appear in sent and break the equality.
TEST_F(Pop3FaultsTest, RefusedUidlEndsTheWorkerWithoutQuitAndWithoutFurtherAccounts) {
    agent.mail.pop3Servers = "127.0.0.1 127.0.0.1";
    ScriptedServer server(loggedIn({expect("STAT"), sendLine("+OK 2 300"), expect("UIDL"), sendLine("-ERR")}));
    std::vector<std::string> sent = run(server);
    EXPECT_EQ(sent, (std::vector<std::string>{"USER ann", "PASS secret", "STAT", "UIDL"}));
    EXPECT_EQ(server.connectionsAccepted(), 1);
    EXPECT_TRUE(logged("Error on receiving Mailbox Informations"));
    EXPECT_EQ(agent.pop3Failed.load(), 1);
}

// Statistics-only mode asks for STAT, logs its two numbers, stores the byte count and quits
// without UIDL or TOP.
TEST_F(Pop3FaultsTest, StatisticsOnlyModeAsksStatAndQuits) {
    agent.pop3StatisticOnly = 1;
    ScriptedServer server(loggedIn({expect("STAT"), sendLine("+OK 5 1234"), expect("QUIT"), sendLine("+OK")}));
    EXPECT_EQ(run(server), (std::vector<std::string>{"USER ann", "PASS secret", "STAT", "QUIT"}));
    EXPECT_TRUE(logged("5 Messages with 1234 (Bytes)"));
    EXPECT_EQ(agent.pop3MailboxBytes.load(), 1234u);
}

// The common opening for a two-message maildrop: login, STAT, then UIDL listing uid-one and
// uid-two. The script then expects TOP 1 0, a header-only fetch of the first message, and rest
// starts with the server's answer to it.
Script uptoTop(Script rest) {
    Script steps = loggedIn({expect("STAT"), sendLine("+OK 2 300"), expect("UIDL"),
                             sendRaw("+OK\r\n" + multiLine({"1 uid-one", "2 uid-two"})), expect("TOP 1 0")});
    steps.insert(steps.end(), rest.begin(), rest.end());
    return steps;
}

// A refusal of either TOP or RETR for message 1 makes the worker quit at once. Message 2 is never
// tried, the command and the reply are logged, one failure is counted and no spool file is
// written.
TEST_F(Pop3FaultsTest, RefusedTopOrRetrLeavesTheRestOfTheAccountAlone) {
    const std::vector<std::pair<std::string, Script>> cases = {
        {"TOP 1 0", uptoTop({sendLine("-ERR no such message"), expect("QUIT"), sendLine("+OK")})},
        {"RETR 1", uptoTop({sendRaw("+OK 150\r\n" + multiLine(Header)), expect("RETR 1"),
                            sendLine("-ERR no such message"), expect("QUIT"), sendLine("+OK")})},
    };
    for (const auto& [command, script] : cases) {
        SCOPED_TRACE(command);
        Pop3Run fixture;
        ScriptedServer server(script);
        std::vector<std::string> sent = fixture.run(server);
        EXPECT_EQ(sent.back(), "QUIT");
        // A count of zero for TOP 2 0 proves the second message was left untouched after the first
        // failed.
        EXPECT_EQ(std::count(sent.begin(), sent.end(), "TOP 2 0"), 0);
        EXPECT_TRUE(fixture.logged(command));
        EXPECT_TRUE(fixture.logged("-ERR no such message"));
        EXPECT_EQ(fixture.agent.pop3Failed.load(), 1);
        EXPECT_TRUE(fixture.spoolNames().empty());
    }
}

// The server closes partway through a body line. Since the message never ended, the worker must
// not send DELE, must keep no spool file, and must report no new mail.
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

// Finds the first newline followed by a tab (a folded header continuation) and returns everything
// after the end of that indented line. That is where the fetched message starts in the spool files
// these tests read.
std::string spoolBody(const std::string& content) {
    // Everything after the two Received lines.
    std::size_t tab = content.find("\n\t");
    return content.substr(content.find('\n', tab + 1) + 1);
}

// The connection hands long lines over in pieces of 64 KiB; a line of exactly a multiple of that
// size must not swallow the line after it.
TEST_F(Pop3FaultsTest, LongHeaderLinesReachTheSpoolAsTheLinesTheyWere) {
    // The header line is built to be exactly length bytes before its CRLF: "X-Huge: " is 8
    // characters, and length - 8 h's follow. 131072 and 65536 are exact multiples of the 64 KiB
    // piece size, where the CRLF arrives as a separate piece and must still close that line.
    // 200008 is a plain long line for comparison.
    for (std::size_t length : {std::size_t{200008}, std::size_t{131072}, std::size_t{65536}}) {
        SCOPED_TRACE(length);
        Pop3Run fixture;
        std::string huge = "X-Huge: " + std::string(length - 8, 'h');
        ScriptedServer server(uptoTop({sendRaw("+OK 200100\r\n" + multiLine({huge, "Subject: big"})), expect("RETR 1"),
                                       sendRaw("+OK 200100\r\n" + multiLine({huge, "Subject: big", "X-After: more", "",
                                                                              "body"})),
                                       expect("DELE 1"), sendLine("+OK"), expect("TOP 2 0"), sendLine("-ERR"),
                                       expect("QUIT"), sendLine("+OK")}));
        fixture.run(server);
        // Only message 1 reaches the spool. TOP 2 0 is refused, so the session continues straight
        // to QUIT.
        ASSERT_EQ(fixture.spoolNames(), std::vector<std::string>{"M0000.MSG"});
        // The expected file holds the headers unchanged, with CRLF turned into LF, followed by the
        // terminating dot line and a QUIT line.
        EXPECT_EQ(spoolBody(fixture.host.readFile("SPOOL/M0000.MSG")),
                  huge + "\nSubject: big\nX-After: more\n\nbody\n.\nQUIT\n");
    }
}

// The RETR answer ends right after the headers. The worker adds the missing empty line before the
// dot, still deletes the message and counts it as new mail.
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

// In keep mode the worker skips every message up to and including the last UID already in
// uidlBase. Here messages 1 and 2 are held, which gives the log line "2 Messages on Hold". It
// fetches only message 3 with TOP, LIST and RETR, and never sends DELE.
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
    // The fetched message's key is appended after the existing one in the same format.
    EXPECT_EQ(agent.uidlBase, "<uid-two@ann.127.0.0.1.tavo>\r\n<uid-three@ann.127.0.0.1.tavo>\r\n");
    // Without a Message-ID of its own the message is known by its UIDL key.
    EXPECT_EQ(agent.mailDupebase, "<uid-three@ann.127.0.0.1.tavo>\r\n");
    // The size comes from the LIST reply, because the RETR reply line here carries no octet count.
    EXPECT_EQ(agent.pop3MessageSize.load(), 77u);
}

// One envelope case: whether a filter is loaded, the address expected in the spool file's RCPT TO
// line, and whether the replacement message must be logged.
struct EnvelopeCase {
    const char* name;
    bool filterLoaded;
    const char* recipient;      // in the spool file's "RCPT TO:" line
    bool replacementLogged;
};

class Pop3EnvelopeTest : public Pop3FaultsTest, public testing::WithParamInterface<EnvelopeCase> {};

// An envelope recipient in capitals is not the account's own to the filter: while a filter runs,
// the account's envelope takes its place; without a filter it is used as it is.
TEST_P(Pop3EnvelopeTest, EnvelopeToInCapitals) {
    const EnvelopeCase& c = GetParam();
    // Marks a filter as loaded or not. This is the only setting the two cases differ in.
    agent.filterLoaded = c.filterLoaded ? 1 : 0;
    agent.mail.pop3UseEnvelope = "Y";
    // Only the TOP answer carries Envelope-To; the RETR answer does not. The recipient in the
    // spool file can therefore only come from the header fetched by TOP.
    const std::vector<std::string> header = {"Subject: s", "Envelope-To: BOB@EXAMPLE.NET", "Message-ID: <e@x>"};
    ScriptedServer server(uptoTop({sendRaw("+OK 90\r\n" + multiLine(header)), expect("RETR 1"),
                                   sendRaw("+OK 90\r\n" + multiLine({"Subject: s", "", "b"})), expect("DELE 1"),
                                   sendLine("+OK"), expect("TOP 2 0"), sendLine("-ERR"), expect("QUIT"),
                                   sendLine("+OK")}));
    run(server);
    // The replacement notice must be logged exactly when a filter is loaded, no more and no less.
    EXPECT_EQ(logged("Incorrect Envelope-To (BOB@EXAMPLE.NET), using Pop3Envelope (ann@example.net) for internal "
                     "Sievewright."),
              c.replacementLogged);
    ASSERT_EQ(spoolNames(), std::vector<std::string>{"M0000.MSG"});
    // The spool file must carry the case's recipient on its own LF-terminated RCPT TO line.
    EXPECT_NE(host.readFile("SPOOL/M0000.MSG").find("\nRCPT TO:<" + std::string(c.recipient) + ">\n"),
              std::string::npos);
}

const EnvelopeCase envelopeCases[] = {
    {"IsReplacedByTheAccountsWhenTheFilterRuns", true, "ann@example.net", true},
    {"IsUsedAsItIsWithoutAFilter", false, "BOB@EXAMPLE.NET", false},
};

// Each case's name becomes its test name.
INSTANTIATE_TEST_SUITE_P(Pop3FaultsTest, Pop3EnvelopeTest, testing::ValuesIn(envelopeCases),
                         [](const testing::TestParamInfo<EnvelopeCase>& row) { return std::string(row.param.name); });

// With exit already requested, the worker still completes message 1, including its DELE. It then
// sends QUIT instead of TOP 2 0 and never connects to the second configured server.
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
    // A one-message maildrop taken up to an accepted DELE 1; rest decides how the session ends.
    Script steps = loggedIn({expect("STAT"), sendLine("+OK 1 60"), expect("UIDL"),
                             sendRaw("+OK\r\n" + multiLine({"1 uid-one"})), expect("TOP 1 0"),
                             sendRaw("+OK 60\r\n" + multiLine(Header)), expect("RETR 1"),
                             sendRaw("+OK 60\r\n" + multiLine({"Subject: s", "", "b"})), expect("DELE 1"),
                             sendLine("+OK")});
    steps.insert(steps.end(), rest.begin(), rest.end());
    return steps;
}

// Two messages are fetched and deleted. Before each flush the hook records the paths about to be
// flushed, the spool directory listing, the lines the server has received so far, and how many
// journal appends have happened.
TEST_F(Pop3FaultsTest, QuitFollowsTheCommitOfEverySpoolFileOfTheSession) {
    ScriptedServer server(uptoTop({sendRaw("+OK 60\r\n" + multiLine(Header)), expect("RETR 1"),
                                   sendRaw("+OK 60\r\n" + multiLine({"Subject: one", "", "b"})), expect("DELE 1"),
                                   sendLine("+OK"), expect("TOP 2 0"),
                                   sendRaw("+OK 60\r\n" + multiLine({"Message-ID: <m2@example.net>"})),
                                   expect("RETR 2"), sendRaw("+OK 60\r\n" + multiLine({"Subject: two", "", "b"})),
                                   expect("DELE 2"), sendLine("+OK"), expect("QUIT"), sendLine("+OK")}));
    // A snapshot of one flush, taken just before it runs.
    struct Flush {
        std::vector<std::string> paths, spoolNames, sentBefore;
        int journalRecords;
    };
    std::vector<Flush> flushes;
    storage.beforeFlush = [&](const std::vector<std::string>& paths) {
        flushes.push_back({paths, spoolNames(), server.received(), storage.calls(FaultySpoolStorage::Step::Append)});
    };
    std::vector<std::string> sent = run(server);

    // Exactly two flush batches per session: first the complete .TMP files, then the .MSG names
    // after renaming.
    ASSERT_EQ(flushes.size(), 2u);
    // Both files complete under their partial names, and both deletions sent, before the first
    // flush; the journal's record after it; the final names, flushed in turn, after that; QUIT,
    // which makes the server carry the deletions out, only at the end.
    EXPECT_EQ(flushes[0].paths, (std::vector<std::string>{spoolPath("M0000.TMP"), spoolPath("M0001.TMP")}));
    EXPECT_EQ(flushes[0].spoolNames, (std::vector<std::string>{"M0000.TMP", "M0001.TMP"}));
    // No journal record exists at the first flush. It is appended between the two flushes, so the
    // count is 1 at the second.
    EXPECT_EQ(flushes[0].journalRecords, 0);
    EXPECT_EQ(flushes[1].paths, (std::vector<std::string>{spoolPath("M0000.MSG"), spoolPath("M0001.MSG")}));
    EXPECT_EQ(flushes[1].spoolNames, (std::vector<std::string>{"M0000.MSG", "M0001.MSG"}));
    EXPECT_EQ(flushes[1].journalRecords, 1);
    // Everything the worker sent except the final QUIT.
    std::vector<std::string> beforeQuit(sent.begin(), sent.end() - 1);
    // At both flushes every line but QUIT had already gone out. The DELEs are sent, but the server
    // does not act on them until QUIT.
    EXPECT_EQ(flushes[0].sentBefore, beforeQuit);
    EXPECT_EQ(flushes[1].sentBefore, beforeQuit);
    EXPECT_EQ(sent.back(), "QUIT");
    EXPECT_EQ(std::count(beforeQuit.begin(), beforeQuit.end(), "DELE 2"), 1);
    EXPECT_EQ(agent.pop3Failed.load(), 0);
}

// The hook deletes M0000.MSG right after its rename, as a host import would. The second flush must
// then list only M0001.MSG. The missing file counts neither as a failure nor as a reason to send
// RSET.
TEST_F(Pop3FaultsTest, SpoolFileTheHostImportedMeanwhileIsLeftOutOfTheFlush) {
    // The host imports the first file as soon as it has its final name.
    storage.afterRename = [](const std::string& toHostPath) {
        if (toHostPath.find("M0000.MSG") != std::string::npos)
            platform::removeFile(toHostPath);
    };
    ScriptedServer server(uptoTop({sendRaw("+OK 60\r\n" + multiLine(Header)), expect("RETR 1"),
                                   sendRaw("+OK 60\r\n" + multiLine({"Subject: one", "", "b"})), expect("DELE 1"),
                                   sendLine("+OK"), expect("TOP 2 0"),
                                   sendRaw("+OK 60\r\n" + multiLine({"Message-ID: <m2@example.net>"})),
                                   expect("RETR 2"), sendRaw("+OK 60\r\n" + multiLine({"Subject: two", "", "b"})),
                                   expect("DELE 2"), sendLine("+OK"), expect("QUIT"), sendLine("+OK")}));
    std::vector<std::string> sent = run(server);
    EXPECT_EQ(storage.flushes(), (std::vector<std::vector<std::string>>{
                                     {spoolPath("M0000.TMP"), spoolPath("M0001.TMP")}, {spoolPath("M0001.MSG")}}));
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "RSET"), 0);
    EXPECT_EQ(agent.pop3Failed.load(), 0);
}

// The first flush fails. The worker must send RSET so the server drops the DELE marks, and it
// sends QUIT only if RSET is accepted.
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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pop3Run fixture;
        // Failing the first flush stops the worker before it flushes the .MSG batch.
        fixture.storage.failAt(FaultySpoolStorage::Step::Flush);
        ScriptedServer server(oneMessageDeleted(c.end));
        std::vector<std::string> sent = fixture.run(server);
        ASSERT_GE(sent.size(), c.lastSent.size());
        // Compares only the final lines sent, since the shared opening is the same in both cases.
        EXPECT_EQ(std::vector<std::string>(sent.end() - static_cast<long>(c.lastSent.size()), sent.end()), c.lastSent);
        // Only the batch holding the .TMP file was ever flushed.
        EXPECT_EQ(fixture.storage.flushes(), std::vector<std::vector<std::string>>{{fixture.spoolPath("M0000.TMP")}});
        EXPECT_TRUE(fixture.logged("Error writing the spool files to disk, messages left on the server"));
        EXPECT_EQ(fixture.agent.pop3Failed.load(), 1);
        EXPECT_EQ(fixture.agent.slots[Pop3Slot].failed.load(), 1);
        // The connection is closed in both cases, whether or not QUIT was sent.
        EXPECT_EQ(fixture.agent.openConnections.load(), 0);
        // The message stays in the spool: fetched twice is better than lost.
        EXPECT_EQ(fixture.spoolNames(), std::vector<std::string>{"M0000.MSG"});
    }
}

}  // namespace

namespace {

// Lines of TAVO.LOG that carry no text after the slot mark: a failure reported without saying what.
int emptyLogLines(const std::string& log) {
    // Searches for the slot mark "#1: " followed directly by the line end, restarting one
    // character past each hit.
    int count = 0;
    for (std::size_t at = log.find("#1: \r\n"); at != std::string::npos; at = log.find("#1: \r\n", at + 1))
        ++count;
    return count;
}

// Because the search restarts one character past each hit, overlapping matches count. For example,
// "aa" occurs 3 times in "aaaa".
int occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// A connection that breaks while the worker waits for a reply is reported once as what it is:
// never as a wrong password, never as an empty line, never as the refusal texts of the step.
TEST(Pop3ConnectionFailures, AreLoggedOnceAsWhatTheyAre) {
    // One connection-loss case. An empty sent list means the sent lines are not checked, as with
    // an APOP digest or the long uptoTop opening. spoolFiles defaults to zero.
    const struct {
        const char* name;
        bool apop;
        Script script;
        std::string logged;
        std::vector<std::string> sent;
        bool tls = false;
        std::size_t spoolFiles = 0;   // only a message received whole is kept
    } cases[] = {
        {"lost after USER", false, {sendLine(Greeting), expect("USER ann"), close()}, "Connection lost (USER)",
         {"USER ann"}},
        {"lost after PASS", false,
         {sendLine(Greeting), expect("USER ann"), sendLine("+OK"), expect("PASS secret"), close()},
         "Connection lost (PASS)", {"USER ann", "PASS secret"}},
        {"lost after APOP", true, {sendLine("+OK ready <1.2@host>"), expectPrefix("APOP ann "), close()},
         "Connection lost (APOP)", {}},
        {"lost after STAT", false, loggedIn({expect("STAT"), close()}), "Connection lost (STAT)",
         {"USER ann", "PASS secret", "STAT"}},
        {"lost after TOP", false, uptoTop({close()}), "Connection lost (TOP 1 0)", {}},
        {"lost inside the TOP header", false, uptoTop({sendRaw("+OK 60\r\nSubject: hal"), close()}),
         "Connection lost (TOP 1 0)", {}},
        {"lost after RETR", false, uptoTop({sendRaw("+OK 60\r\n" + multiLine(Header)), expect("RETR 1"), close()}),
         "Connection lost (RETR 1)", {}},
        {"lost inside the message", false,
         uptoTop({sendRaw("+OK 60\r\n" + multiLine(Header)), expect("RETR 1"),
                  sendRaw("+OK 60\r\nSubject: s\r\n\r\nbody"), close()}),
         "Connection lost (RETR 1)", {}},
        {"lost after DELE", false,
         uptoTop({sendRaw("+OK 60\r\n" + multiLine(Header)), expect("RETR 1"),
                  sendRaw("+OK 60\r\n" + multiLine({"Subject: s", "", "b"})), expect("DELE 1"), close()}),
         "Connection lost (DELE 1)", {}, false, 1},
        // Over TLS the cut comes in the middle of an encrypted record: nothing of it is taken.
        {"cut inside a TLS record of the message", false,
         uptoTop({sendRaw("+OK 60\r\n" + multiLine(Header)), expect("RETR 1"),
                  closeMidRecord("+OK 60\r\n" + multiLine({"Subject: s", "", "body"}))}),
         "Connection lost (RETR 1)", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pop3Run fixture;
        fixture.agent.mail.pop3Apop = c.apop ? "Y" : "N";
        ScriptedServerOptions options;
        // For implicit TLS, the CA certificate is written into the host directory for the worker,
        // and the server gets its certificate and key.
        if (c.tls) {
            fixture.host.writeFile("CA.PEM", embedded_certificates::caPem);
            fixture.agent.mail.pop3Tls = {TlsMode::Implicit, fixture.host.pathOf("CA.PEM")};
            options.tlsCertificatePem = embedded_certificates::serverPem;
            options.tlsKeyPem = embedded_certificates::serverKey;
            options.implicitTls = true;
        }
        ScriptedServer server(c.script, options);
        std::vector<std::string> sent = fixture.run(server);
        // Only cases that list their sent lines are compared. The others are checked by the log
        // and the counters alone.
        if (!c.sent.empty()) {
            EXPECT_EQ(sent, c.sent);
        }
        const std::string log = fixture.log();
        // Exactly one loss report in the whole log, so neither the cleanup nor a later QUIT adds a
        // second.
        EXPECT_EQ(occurrences(log, "Connection lost ("), 1) << log;
        EXPECT_EQ(occurrences(log, c.logged), 1) << log;
        EXPECT_EQ(emptyLogLines(log), 0) << log;
        // A broken connection must not show up as any refusal text, including a server -ERR.
        for (const char* refusal : {"No Permission", "Error on receiving Mailbox", "-ERR"})
            EXPECT_EQ(log.find(refusal), std::string::npos) << refusal;
        EXPECT_EQ(log.find("secret"), std::string::npos) << "the password never reaches the log";
        EXPECT_EQ(fixture.agent.pop3Failed.load(), 1);
        EXPECT_EQ(fixture.agent.slots[Pop3Slot].failed.load(), 1);
        EXPECT_EQ(fixture.agent.openConnections.load(), 0);
        // After the loss the worker's shared socket handle is reset to the invalid value.
        EXPECT_EQ(fixture.agent.pop3Socket.load(), platform::InvalidSocket);
        // Only the "lost after DELE" case keeps a file: its message had arrived whole before the
        // loss.
        EXPECT_EQ(fixture.spoolNames().size(), c.spoolFiles) << "no part of a message is kept";
    }
}

// An empty line where a reply was due is a refusal, and the log says so instead of a blank line.
TEST(Pop3EmptyReplies, AreRefusalsLoggedWithText) {
    // One empty-reply case: the script and the info text expected afterwards.
    const struct {
        const char* name;
        Script script;
        std::string infoText;
    } cases[] = {
        {"empty reply to PASS",
         {sendLine(Greeting), expect("USER ann"), sendLine("+OK"), expect("PASS secret"), sendLine(""),
          expect("QUIT"), sendLine("-ERR")},
         "No Permission, wrong Password"},
        {"empty reply to TOP", uptoTop({sendLine(""), expect("QUIT"), sendLine("+OK")}), "Disconnected"},
    };
    // An empty reply to PASS counts as a wrong password and is followed by QUIT. An empty reply to
    // TOP ends the session with info text Disconnected. In both cases one failure is counted and
    // "(no reply)" replaces a blank log line.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pop3Run fixture;
        ScriptedServer server(c.script);
        fixture.run(server);
        const std::string log = fixture.log();
        EXPECT_EQ(emptyLogLines(log), 0) << log;
        EXPECT_NE(log.find("(no reply)"), std::string::npos) << log;
        EXPECT_EQ(fixture.agent.pop3InfoText.get(), c.infoText);
        EXPECT_EQ(fixture.agent.pop3Failed.load(), 1);
    }
}

}  // namespace
