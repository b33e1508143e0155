// The POP3 worker with commands in flight: a server that lists PIPELINING gets the same outcome as
// one that does not (spool files, log lines, decisions, what is left on the server), and faults in
// the middle of a window lose nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/AgentState.h"
#include "net/LineConnection.h"
#include "core/Text.h"
#include "spool/IncomingSpool.h"
#include "pop3/MailFilterCall.h"
#include "tests/unit/pop3/Pop3Mailbox.h"

namespace {

using namespace pop3mailbox;

struct Scenario {
    const char* name;
    std::vector<StoredMessage> messages;
    void (*configure)(AgentState& agent);
};

// The test's filter: the subject says what becomes of the message.
void subjectVerdict(AgentState&, const MailFilterCall& call, MailFilterVerdict& verdict) {
    if (call.subject.find("kill") != std::string::npos)
        verdict.action = MailFilterAction::Kill;
    else if (call.subject.find("skip") != std::string::npos)
        verdict.action = MailFilterAction::Skip;
    else if (call.subject.find("notice") != std::string::npos)
        verdict.action = MailFilterAction::HeaderOnly;
    else if (call.subject.find("fetch") != std::string::npos)
        verdict.action = MailFilterAction::Fetch;
}

void subjectEffects(AgentState& agent, const MailFilterTurn& turn) {
    if (turn.verdict.action == MailFilterAction::HeaderOnly)
        writeNotice(agent, turn.noticeTarget, filteredNotice(turn.message.size, turn.headerText));
}

std::vector<Scenario> scenarios() {
    std::vector<StoredMessage> plain;
    for (int n = 1; n <= 12; ++n)
        plain.push_back(storedMessage(n, "message " + std::to_string(n), "<m" + std::to_string(n) + "@example.net>"));

    // Kept mail: a known Message-ID, and two copies of one Message-ID in the mailbox (one fetch,
    // one dupe), a message without a Message-ID (known by its UIDL key).
    std::vector<StoredMessage> kept = plain;
    kept[4] = storedMessage(5, "first copy", "<twice@example.net>");
    kept[8] = storedMessage(9, "second copy", "<twice@example.net>");
    kept[6] = storedMessage(7, "no id", "");

    // A size limit, and host requests: fetch one, delete one unread, fetch and delete one.
    std::vector<StoredMessage> limited = plain;
    limited[1] = storedMessage(2, "big", "<big2@example.net>", 3000);
    limited[5] = storedMessage(6, "big and asked for", "<asked6@example.net>", 3000);
    limited[6] = storedMessage(7, "delete me", "<gone7@example.net>");
    limited[9] = storedMessage(10, "asked and gone", "<both10@example.net>");

    // The filter, on small and on large messages, with lines the host must never see and a
    // Message-ID too short to count. What it does not fetch is never retrieved.
    std::vector<StoredMessage> filtered = plain;
    filtered[0] = storedMessage(1, "please kill", "<k1@example.net>");
    filtered[2] = storedMessage(3, "skip this", "<s3@example.net>", 100, {"X-BW-Mode: Message-ID Request"});
    filtered[3] = storedMessage(4, "notice only", "<n4@example.net>");
    filtered[5] = storedMessage(6, "big skip", "<bs6@example.net>", 100000);
    filtered[6] = storedMessage(7, "big fetch", "<bf7@example.net>", 100000);
    filtered[7] = storedMessage(8, "big kill", "<bk8@example.net>", 100000);
    filtered[10] = storedMessage(11, "short id", "x1", 100, {"x-bw-mode: Message-ID Request"});

    return {
        {"plain", plain, [](AgentState&) {}},
        {"kept with dupes", kept,
         [](AgentState& agent) {
             agent.mail.pop3Keep = "Y";
             agent.mailDupebase = "<m3@example.net>\r\n";
         }},
        {"size limit and host requests", limited,
         [](AgentState& agent) {
             agent.mail.pop3MaxLen = "2000";
             agent.fetchRequests = "<asked6@example.net>\r\n<both10@example.net>\r\n";
             agent.deleteRequests = "<gone7@example.net>\r\n<both10@example.net>\r\n";
         }},
        {"filter", filtered,
         [](AgentState& agent) {
             agent.filterLoaded = 1;
             agent.mailFilterVerdict = subjectVerdict;
             agent.mailFilterEffects = subjectEffects;
         }},
    };
}

TEST(Pop3Pipelining, GivesTheSameOutcomeAsOneCommandAtATime) {
    for (const Scenario& scenario : scenarios()) {
        SCOPED_TRACE(scenario.name);
        Mailbox mailbox;
        mailbox.messages = scenario.messages;
        ModeRun refused = runMailbox(mailbox, Capabilities::Refused, scenario.configure);
        ModeRun lockStep = runMailbox(mailbox, Capabilities::WithoutPipelining, scenario.configure);
        ModeRun pipelined = runMailbox(mailbox, Capabilities::WithPipelining, scenario.configure);

        EXPECT_FALSE(lockStep.outcome.spool.empty());
        EXPECT_EQ(refused.outcome, lockStep.outcome);
        EXPECT_EQ(pipelined.outcome, lockStep.outcome);
        // Only the server that offers it gets commands in flight.
        EXPECT_EQ(refused.mostLinesWaiting, 0);
        EXPECT_EQ(lockStep.mostLinesWaiting, 0);
        EXPECT_GT(pipelined.mostLinesWaiting, 2);
        for (const ModeRun* run : {&refused, &lockStep, &pipelined})
            EXPECT_TRUE(run->flushedBeforeQuit);
    }
}

// The filter's verdict is had as the header arrives, so a filtered message's RETR and DELE (or DELE
// alone, for a kill) go out before the first message's RETR is answered: the server here answers
// it only once it has them all.
TEST(Pop3Pipelining, FilteredMessagesAreAskedForAheadOfTheirTurn) {
    using namespace script;
    Pop3Run fixture;
    fixture.agent.filterLoaded = 1;
    fixture.agent.mailFilterVerdict = subjectVerdict;
    fixture.agent.mailFilterEffects = subjectEffects;
    auto header = [](const std::string& subject, int number) {
        return multiLine({"Subject: " + subject, "Message-ID: <f" + std::to_string(number) + "@example.net>"});
    };
    auto message = [](int number) {
        return "+OK 60 octets\r\n"
               + multiLine({"Message-ID: <f" + std::to_string(number) + "@example.net>", "", "body"});
    };
    ScriptedServerOptions options;
    options.capabilities = Capabilities::WithPipelining;
    ScriptedServer server({sendLine("+OK POP3 ready"), expect("USER ann"), sendLine("+OK"), expect("PASS secret"),
                           sendLine("+OK"), expect("STAT"), sendLine("+OK 3 180"), expect("UIDL"), expect("LIST"),
                           expect("TOP 1 0"), expect("TOP 2 0"), expect("TOP 3 0"),
                           sendRaw("+OK\r\n" + multiLine({"1 u1", "2 u2", "3 u3"})),
                           sendRaw("+OK\r\n" + multiLine({"1 60", "2 60", "3 60"})),
                           sendRaw("+OK\r\n" + header("fetch me", 1)), sendRaw("+OK\r\n" + header("please kill", 2)),
                           sendRaw("+OK\r\n" + header("third", 3)), expect("RETR 1"), expect("DELE 1"),
                           expect("DELE 2"), expect("RETR 3"), expect("DELE 3"), sendRaw(message(1)), sendLine("+OK"),
                           sendLine("+OK"), sendRaw(message(3)), sendLine("+OK"), expect("QUIT"), sendLine("+OK")},
                          options);
    std::vector<std::string> sent = fixture.run(server);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "RETR 2"), 0);
    EXPECT_EQ(fixture.spoolNames().size(), 2u);
    EXPECT_EQ(fixture.agent.pop3Failed.load(), 0);
}

TEST(Pop3Pipelining, TwoCopiesOfOneMessageIdAreOneFetchAndOneDupe) {
    Mailbox mailbox;
    mailbox.messages = {storedMessage(1, "first copy", "<twice@example.net>"),
                        storedMessage(2, "second copy", "<twice@example.net>"),
                        storedMessage(3, "other", "<other@example.net>")};
    ModeRun run = runMailbox(mailbox, Capabilities::WithPipelining, [](AgentState& agent) { agent.mail.pop3Keep = "Y"; });
    EXPECT_EQ(run.outcome.spool.size(), 2u);
    std::vector<std::string> dupes;
    std::copy_if(run.outcome.log.begin(), run.outcome.log.end(), std::back_inserter(dupes),
                 [](const std::string& line) { return line.find("is a dupe, skipped") != std::string::npos; });
    ASSERT_EQ(dupes.size(), 1u);
    EXPECT_EQ(dupes[0].rfind("Message 2 (", 0), 0u) << dupes[0];
    EXPECT_EQ(run.outcome.dupebase, "<twice@example.net>\r\n<other@example.net>\r\n");
    EXPECT_TRUE(run.outcome.deleted.empty());
}

std::vector<StoredMessage> faultMailbox() {
    std::vector<StoredMessage> messages;
    for (int n = 1; n <= 6; ++n)
        messages.push_back(storedMessage(n, "message " + std::to_string(n), "<f" + std::to_string(n) + "@example.net>",
                                         n == 3 ? 200000 : 300));
    return messages;
}

int count(const std::vector<std::string>& lines, const std::string& prefix) {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                          [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }));
}

// What must hold after a session that broke off: no QUIT went out, so the server deleted nothing;
// every spool file is a whole message; the log tells the fault once (a connection that ends just
// before QUIT is told by QUIT's own line).
void expectNothingLost(const ModeRun& run, const std::string& failureText, bool beforeQuit = false) {
    EXPECT_TRUE(run.outcome.deleted.empty());
    for (const auto& [name, content] : run.outcome.spool) {
        EXPECT_EQ(name.substr(name.size() - 4), ".MSG");
        EXPECT_GE(content.size(), 8u);
        EXPECT_EQ(content.substr(content.size() - 8), "\n.\nQUIT\n") << name;
    }
    EXPECT_EQ(count(run.outcome.log, failureText), beforeQuit ? 0 : 1);
    EXPECT_EQ(count(run.outcome.log, "Connection "), beforeQuit ? 0 : 1);
    if (beforeQuit) {
        EXPECT_EQ(count(run.outcome.log, "POP3 to 127.0.0.1 already terminated"), 1);
    }
}

TEST(Pop3Pipelining, ConnectionLostAfterAnyAnswerLosesNothing) {
    for (Capabilities capabilities : {Capabilities::WithPipelining, Capabilities::WithoutPipelining}) {
        Mailbox clean;
        clean.messages = faultMailbox();
        ModeRun whole = runMailbox(clean, capabilities, [](AgentState&) {});
        ASSERT_EQ(whole.outcome.deleted.size(), clean.messages.size());
        const int quitAnswer = whole.answers;
        for (int answer = 1; answer < quitAnswer; ++answer) {
            SCOPED_TRACE("closed after answer " + std::to_string(answer)
                         + (capabilities == Capabilities::WithPipelining ? " with" : " without") + " PIPELINING");
            Mailbox mailbox;
            mailbox.messages = faultMailbox();
            mailbox.closeAfterAnswer = answer;
            ModeRun run = runMailbox(mailbox, capabilities, [](AgentState&) {});
            expectNothingLost(run, "Connection lost (", answer == quitAnswer - 1);
        }
    }
}

TEST(Pop3Pipelining, KillKeyOrTimeOutInTheWindowLosesNothing) {
    for (int answer = 4; answer <= 20; answer += 2) {
        SCOPED_TRACE("killed before answer " + std::to_string(answer));
        Mailbox mailbox;
        mailbox.messages = faultMailbox();
        mailbox.killBeforeAnswer = answer;
        ModeRun run = runMailbox(mailbox, Capabilities::WithPipelining, [](AgentState&) {});
        expectNothingLost(run, "Connection killed by User (");
    }
    Mailbox silent;
    silent.messages = faultMailbox();
    silent.silentFromAnswer = 9;
    ModeRun run = runMailbox(silent, Capabilities::WithPipelining,
                             [](AgentState& agent) { agent.mail.pop3TimeOuts = "1"; });
    expectNothingLost(run, "Connection timed out (");
}

// A refused RETR ends the account's scan there, as one command at a time would: the DELE already
// in flight for it, and the messages asked for ahead, are taken back before QUIT.
TEST(Pop3Pipelining, RefusedRetrInTheWindowEndsLikeOneCommandAtATime) {
    const int messages = static_cast<int>(faultMailbox().size());
    for (int refused = 1; refused <= messages; ++refused) {
        SCOPED_TRACE("RETR " + std::to_string(refused) + " refused");
        Mailbox mailbox;
        mailbox.messages = faultMailbox();
        mailbox.refusedRetr = refused;
        ModeRun lockStep = runMailbox(mailbox, Capabilities::WithoutPipelining, [](AgentState&) {});
        ModeRun pipelined = runMailbox(mailbox, Capabilities::WithPipelining, [](AgentState&) {});
        // Messages asked for ahead of the refused one were read in vain; they stay on the server.
        pipelined.outcome.retrieved.clear();
        lockStep.outcome.retrieved.clear();
        EXPECT_EQ(pipelined.outcome, lockStep.outcome);
        std::set<int> before;
        for (int n = 1; n < refused; ++n)
            before.insert(n);
        EXPECT_EQ(pipelined.outcome.deleted, before);
        EXPECT_EQ(pipelined.outcome.spool.size(), before.size());
        EXPECT_EQ(count(pipelined.outcome.log, "RETR " + std::to_string(refused)), 1);
        EXPECT_EQ(count(pipelined.outcome.log, "-ERR [SYS/TEMP]"), 1);
    }
}

// Escape ends the run after the message being dealt with, as it does one command at a time; the
// deletions sent ahead for later messages are taken back.
TEST(Pop3Pipelining, ExitRequestEndsLikeOneCommandAtATime) {
    Mailbox mailbox;
    mailbox.messages = faultMailbox();
    auto requestExit = [](AgentState& agent) { agent.exitRequested = 1; };
    ModeRun lockStep = runMailbox(mailbox, Capabilities::WithoutPipelining, requestExit);
    ModeRun pipelined = runMailbox(mailbox, Capabilities::WithPipelining, requestExit);
    EXPECT_EQ(pipelined.outcome.deleted, std::set<int>{1});
    // Messages asked for ahead were read in vain; they stay on the server.
    pipelined.outcome.retrieved.clear();
    lockStep.outcome.retrieved.clear();
    EXPECT_EQ(pipelined.outcome, lockStep.outcome);
    EXPECT_GT(pipelined.mostLinesWaiting, 2);
}

// The server reads nothing while it writes an answer, through buffers of a few kilobytes; large
// messages fill them at once. Commands in flight must never wait for room the server will not
// make, and all mail arrives.
TEST(Pop3Pipelining, WindowStaysWithinWhatAServerThatStopsReadingTakes) {
    Mailbox mailbox;
    for (int n = 1; n <= 330; ++n)
        mailbox.messages.push_back(storedMessage(n, "message " + std::to_string(n), "<w" + std::to_string(n) + "@x>",
                                                 n % 11 == 0 ? 150000 : 200));
    Pop3Run fixture;
    ScriptedServerOptions options;
    options.capabilities = Capabilities::WithPipelining;
    options.socketBufferBytes = 2048;
    options.readTimeoutMs = 20000;
    ScriptedServer server(served(mailbox), options);
    fixture.run(server);
    EXPECT_EQ(fixture.spoolNames().size(), mailbox.messages.size());
    EXPECT_EQ(mailbox.deleted.size(), mailbox.messages.size());
    EXPECT_EQ(fixture.agent.pop3Failed.load(), 0);
    EXPECT_GT(server.mostLinesWaiting(), 2);
}

}  // namespace
