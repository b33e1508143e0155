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
#include "tests/unit/pop3/Pop3TestSupport.h"

namespace {

using Answer = ScriptStep::Answer;

struct StoredMessage {
    std::string uid;
    std::vector<std::string> lines;   // header lines, the empty line, body lines
};

StoredMessage storedMessage(int number, const std::string& subject, const std::string& messageId,
                            std::size_t bodyBytes = 100, std::vector<std::string> extraHeader = {}) {
    StoredMessage message{"uid-" + std::to_string(number),
                          {"From: Sender " + std::to_string(number) + " <s" + std::to_string(number) + "@example.net>",
                           "Subject: " + subject}};
    if (!messageId.empty())
        message.lines.push_back("Message-ID: " + messageId);
    message.lines.insert(message.lines.end(), extraHeader.begin(), extraHeader.end());
    message.lines.push_back("");
    message.lines.push_back(".a body line that starts with a dot");
    for (std::size_t written = 0; written < bodyBytes; written += 71)
        message.lines.push_back(std::string(70, static_cast<char>('a' + number % 26)));
    return message;
}

// A mailbox as a POP3 server keeps it, answering every command as such a server does (messages
// marked with DELE go at QUIT), with the faults a test asks for. Played through script::serve, so
// each answer is written in full before the next command is read.
struct Mailbox {
    std::vector<StoredMessage> messages;   // message n at index n - 1
    int closeAfterAnswer = 0;              // the connection ends right after this answer (1-based)
    int silentFromAnswer = 0;              // from this answer on nothing more is said
    int refusedRetr = 0;                   // RETR of this message is refused
    int killBeforeAnswer = 0;              // the agent's kill key, before this answer goes out
    AgentState* agent = nullptr;           // whose connection the kill key ends

    int answers = 0;
    std::set<int> marked;
    std::set<int> deleted;
    std::set<int> retrieved;               // a server marks them as seen

    std::size_t size(int number) const {
        std::size_t bytes = 0;
        for (const std::string& line : messages[static_cast<std::size_t>(number) - 1].lines)
            bytes += line.size() + 2;
        return bytes;
    }
    bool exists(int number) const {
        return number >= 1 && number <= static_cast<int>(messages.size()) && marked.count(number) == 0;
    }
    std::string text(int number, bool headerOnly) const {
        std::string bytes;
        for (const std::string& line : messages[static_cast<std::size_t>(number) - 1].lines) {
            bytes += (!line.empty() && line[0] == '.' ? "." : "") + line + "\r\n";
            if (headerOnly && line.empty())
                break;
        }
        return bytes + ".\r\n";
    }
    std::string reply(const std::string& line) {
        std::vector<std::string> words = blankFields(line);
        std::string verb = words.empty() ? "" : words[0];
        int number = words.size() > 1 ? std::atoi(words[1].c_str()) : 0;
        if (verb == "USER" || verb == "PASS")
            return "+OK\r\n";
        if (verb == "STAT") {
            std::size_t total = 0;
            for (int n = 1; n <= static_cast<int>(messages.size()); ++n)
                total += size(n);
            return "+OK " + std::to_string(messages.size()) + " " + std::to_string(total) + "\r\n";
        }
        if ((verb == "UIDL" || verb == "LIST") && words.size() == 1) {
            std::string bytes = "+OK\r\n";
            for (int n = 1; n <= static_cast<int>(messages.size()); ++n) {
                if (exists(n))
                    bytes += std::to_string(n) + " "
                             + (verb == "UIDL" ? messages[static_cast<std::size_t>(n) - 1].uid : std::to_string(size(n)))
                             + "\r\n";
            }
            return bytes + ".\r\n";
        }
        if (!exists(number))
            return "-ERR no such message\r\n";
        if (verb == "LIST")
            return "+OK " + std::to_string(number) + " " + std::to_string(size(number)) + "\r\n";
        if (verb == "TOP")
            return "+OK\r\n" + text(number, true);
        if (verb == "RETR" && number != refusedRetr)
            retrieved.insert(number);
        if (verb == "RETR")
            return number == refusedRetr ? "-ERR [SYS/TEMP] cannot read the message now\r\n"
                                         : "+OK " + std::to_string(size(number)) + " octets\r\n" + text(number, false);
        if (verb == "DELE") {
            marked.insert(number);
            return "+OK marked\r\n";
        }
        return "-ERR unknown command\r\n";
    }
    Answer answer(const std::string& line) {
        ++answers;
        if (silentFromAnswer > 0 && answers >= silentFromAnswer)
            return {"", Answer::Then::End};
        if (answers == killBeforeAnswer && agent != nullptr) {
            // The answer would find the connection gone; the server says nothing more.
            killConnection(*agent, agent->pop3Socket.load());
            return {"", Answer::Then::End};
        }
        if (line == "RSET") {
            marked.clear();
            return {"+OK\r\n"};
        }
        if (line == "QUIT") {
            deleted.insert(marked.begin(), marked.end());
            return {"+OK bye\r\n", Answer::Then::End};
        }
        std::string bytes = reply(line);
        return {bytes, answers == closeAfterAnswer ? Answer::Then::Close : Answer::Then::Continue};
    }
};

Script served(Mailbox& mailbox) {
    return {script::sendLine("+OK POP3 ready"), script::serve([&mailbox](const std::string& line) {
                return mailbox.answer(line);
            })};
}

// Everything a user or the host could tell apart after a run.
struct Outcome {
    std::map<std::string, std::string> spool;   // name -> content, the Received date masked
    std::vector<std::string> log;               // the texts of TAVO.LOG, host paths masked
    std::set<int> deleted;
    std::set<int> retrieved;
    std::string dupebase, uidlBase;
    bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& outcome, std::ostream* out) {
    *out << "\n  spool:";
    for (const auto& [name, content] : outcome.spool)
        *out << " " << name << " (" << content.size() << " bytes)";
    *out << "\n  log:\n";
    for (const std::string& line : outcome.log)
        *out << "    " << line << "\n";
    *out << "  deleted:";
    for (int number : outcome.deleted)
        *out << " " << number;
    *out << "\n  retrieved:";
    for (int number : outcome.retrieved)
        *out << " " << number;
    *out << "\n  dupebase: " << outcome.dupebase << "\n  uidl base: " << outcome.uidlBase;
}

std::string maskedSpoolFile(std::string content) {
    // The second Received line is the date of the run.
    std::size_t tab = content.find("\n\t");
    if (tab != std::string::npos)
        content.replace(tab + 2, content.find('\n', tab + 1) - tab - 2, "DATE");
    return content;
}

std::vector<std::string> logTexts(const std::string& log, const std::string& hostPath) {
    std::vector<std::string> texts;
    std::size_t start = 0;
    while (start < log.size()) {
        std::size_t end = log.find("\r\n", start);
        if (end == std::string::npos)
            end = log.size();
        std::string line = log.substr(start, end - start);
        std::size_t mark = line.find("#1: ");
        if (mark != std::string::npos) {
            line = line.substr(mark + 4);
            for (std::size_t at = line.find(hostPath); at != std::string::npos; at = line.find(hostPath))
                line.replace(at, hostPath.size(), "HOST/");
            texts.push_back(line);
        } else if (!line.empty() && line[0] == '\t') {
            texts.push_back(line);
        }
        start = end + 2;
    }
    return texts;
}

struct Scenario {
    const char* name;
    std::vector<StoredMessage> messages;
    void (*configure)(AgentState& agent);
};

// The test's filter: the subject says what becomes of the message.
int subjectFilter(AgentState& agent, MailFilterCall& call) {
    if (call.subject.find("kill") != std::string::npos)
        call.disposition = Disposition::Kill;
    else if (call.subject.find("skip") != std::string::npos)
        call.disposition = Disposition::Skip;
    else if (call.subject.find("notice") != std::string::npos) {
        call.disposition = Disposition::Skip;
        writeNotice(agent, call.noticeTarget, filteredNotice(call.size, call.headerText));
    } else if (call.subject.find("fetch") != std::string::npos)
        call.disposition = Disposition::Fetch;
    return 1;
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
             agent.mailFilter = subjectFilter;
         }},
    };
}

struct ModeRun {
    Outcome outcome;
    int mostLinesWaiting = 0;
    bool flushedBeforeQuit = false;
    int answers = 0;
};

ModeRun runMailbox(Mailbox mailbox, Capabilities capabilities, void (*configure)(AgentState&),
                   void (*prepare)(Pop3Run&) = nullptr) {
    Pop3Run fixture;
    configure(fixture.agent);
    if (prepare != nullptr)
        prepare(fixture);
    mailbox.agent = &fixture.agent;
    ScriptedServerOptions options;
    options.capabilities = capabilities;
    ScriptedServer server(served(mailbox), options);
    ModeRun result;
    fixture.storage.beforeFlush = [&](const std::vector<std::string>&) {
        std::vector<std::string> sent = server.received();
        result.flushedBeforeQuit = std::find(sent.begin(), sent.end(), "QUIT") == sent.end();
    };
    fixture.run(server);
    for (const std::string& name : fixture.spoolNames())
        result.outcome.spool[name] = maskedSpoolFile(fixture.host.readFile("SPOOL/" + name));
    result.outcome.log = logTexts(fixture.log(), fixture.host.path());
    result.outcome.deleted = mailbox.deleted;
    result.outcome.retrieved = mailbox.retrieved;
    result.outcome.dupebase = fixture.agent.mailDupebase;
    result.outcome.uidlBase = fixture.agent.uidlBase;
    result.mostLinesWaiting = server.mostLinesWaiting();
    result.answers = mailbox.answers;
    return result;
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
