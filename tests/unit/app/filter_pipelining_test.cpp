// The built-in filter in the POP3 worker: with a filter file loaded, a server that takes commands in
// flight gets the same outcome (spool files, log lines, bases, what is fetched, left and deleted on
// the server) as one that takes one command at a time, though the verdicts are had as the headers
// arrive and the messages are asked for ahead of their turn.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/FilterWiring.h"
#include "core/AgentState.h"
#include "filter/Filter.h"
#include "tests/unit/filter/FilterTestSupport.h"
#include "tests/unit/pop3/Pop3Mailbox.h"

namespace {

using namespace pop3mailbox;

// One scenario: a filter file, the mailbox it is run on, extra agent settings, and texts the run's
// log or spool must contain.
struct FilterRun {
    const char* name;
    const char* filterFile;                 // "Ω" and "»" as in cp437
    std::vector<StoredMessage> messages;
    // Applied to each run's agent before it starts, for settings such as a size limit or keeping
    // mail on the server.
    void (*configure)(AgentState& agent);
    std::vector<std::string> logged;        // texts the log must show (the filter did its part)
};

// Twelve messages numbered 1 to 12, then some replaced to meet the rules: messages 7 and 9 are
// 100000 bytes, 4 has an X-Mailer header, 11 has an id without angle brackets.
std::vector<StoredMessage> mixedMailbox() {
    std::vector<StoredMessage> messages;
    for (int n = 1; n <= 12; ++n)
        messages.push_back(storedMessage(n, "message " + std::to_string(n), "<m" + std::to_string(n) + "@example.net>"));
    // The index is the message number minus one, so messages[1] is message 2.
    messages[1] = storedMessage(2, "Big sale today", "<sale2@example.net>");
    messages[3] = storedMessage(4, "The newsletter", "<news4@example.net>", 100, {"X-Mailer: Sample 1.0"});
    messages[4] = storedMessage(5, "for the boss", "<boss5@example.net>");
    messages[6] = storedMessage(7, "a big one for the boss", "<bigboss7@example.net>", 100000);
    messages[8] = storedMessage(9, "big sale", "<bigsale9@example.net>", 100000);
    messages[10] = storedMessage(11, "short id", "x1");
    return messages;
}

std::vector<FilterRun> filterRuns() {
    // Messages 6 and 10 share one id, so the second copy can be found a dupe.
    std::vector<StoredMessage> kept = mixedMailbox();
    kept[5] = storedMessage(6, "first copy", "<twice@example.net>");
    kept[9] = storedMessage(10, "second copy", "<twice@example.net>");
    return {
        {"every action word",
         "--- ALLE\r\n"
         "\"*SALE*\" \u03A9S \u00BBSKIP\r\n"
         "\"SAMPLE 1.0\" \u03A9H\"X-MAILER:\" \u00BBHEAD\r\n"
         "\"S3@*\" \u03A9N \u00BB" "DELE\r\n"
         "\"*BOSS*\" \u03A9S \u00BB" "Envelope-To: boss@example.org\r\n",
         mixedMailbox(), [](AgentState&) {},
         {"Filter: <sale2@example.net>", "Header: <news4@example.net>", "Killing: <m3@example.net>",
          "Filter: <bigsale9@example.net>", "RCPT TO:<boss@example.org>"}},
        {"the last match decides unless one has Q, over the size limit",
         "--- ALLE\r\n"
         "\"*\" \u03A9S \u00BBSKIP\r\n"
         "\"*BOSS*\" \u03A9S \u00BBRETR\r\n"
         "\"*SALE*\" \u03A9SQ \u00BB" "DELE\r\n"
         "\"*SALE*\" \u03A9S \u00BBRETR\r\n",
         mixedMailbox(), [](AgentState& agent) { agent.mail.pop3MaxLen = "2000"; },
         {"Filter: <m1@example.net>", "Killing: <sale2@example.net>", "Killing: <bigsale9@example.net>",
          "Message 7 <bigboss7@example.net>"}},
        {"mail kept on the server, dupes, a rule for another recipient",
         "--- *@OTHER.EXAMPLE\r\n"
         "\"*\" \u03A9S \u00BB" "DELE\r\n"
         "--- ALLE\r\n"
         "\"*COPY*\" \u03A9S \u00BBRETR\r\n"
         "\"*SALE*\" \u03A9S \u00BB" "DELE\r\n"
         "\"*NEWSLETTER*\" \u03A9S \u00BBHEAD\r\n",
         kept,
         [](AgentState& agent) {
             // Mail stays on the server in this run.
             agent.mail.pop3Keep = "Y";
             // m3's id is already in the dupe base, so message 3 is seen as a dupe.
             agent.mailDupebase = "<m3@example.net>\r\n";
         },
         {"Killing: <sale2@example.net>", "Header: <news4@example.net>", "is a dupe, skipped"}},
        {"a rule that cannot be evaluated",
         "--- ALLE\r\n"
         "no pattern \u03A9S \u00BB" "DELE\r\n",
         mixedMailbox(), [](AgentState&) {}, {"Sievewright: rule at line 1"}},
    };
}

// Each scenario is run three times, with a server that refuses, one without pipelining and one
// with it, and all three outcomes must match.
TEST(FilterWithCommandsInFlight, GivesTheSameOutcomeAsOneCommandAtATime) {
    for (const FilterRun& row : filterRuns()) {
        SCOPED_TRACE(row.name);
        Mailbox mailbox;
        mailbox.messages = row.messages;
        // Loads the scenario's filter into a run's agent and plugs in the verdict and effects
        // functions the POP3 worker calls; the file is written after conversion by cp437.
        auto loadFilterFile = [&row](Pop3Run& fixture) {
            fixture.host.writeFile("FILTER.SW", cp437(row.filterFile));
            ASSERT_EQ(loadFilter(fixture.agent, fixture.host.pathOf("FILTER.SW")), 1);
            fixture.agent.filterLoaded = 1;
            fixture.agent.mailFilterVerdict = mailFilterVerdict;
            fixture.agent.mailFilterEffects = mailFilterEffects;
        };
        // Each mode gets the same mailbox, settings and filter loader.
        ModeRun refused = runMailbox(mailbox, Capabilities::Refused, row.configure, loadFilterFile);
        ModeRun lockStep = runMailbox(mailbox, Capabilities::WithoutPipelining, row.configure, loadFilterFile);
        ModeRun pipelined = runMailbox(mailbox, Capabilities::WithPipelining, row.configure, loadFilterFile);

        std::string log;
        // The log lines and spool contents are joined so an expected text may come from either.
        for (const std::string& line : lockStep.outcome.log)
            log += line + "\n";
        std::string spool;
        for (const auto& [name, content] : lockStep.outcome.spool)
            spool += content;
        for (const std::string& text : row.logged)
            EXPECT_NE((log + spool).find(text), std::string::npos) << text << "\n" << log;
        EXPECT_EQ(refused.outcome, lockStep.outcome);
        EXPECT_EQ(pipelined.outcome, lockStep.outcome);
        // Every mode must have flushed its pending output before QUIT.
        for (const ModeRun* run : {&refused, &lockStep, &pipelined})
            EXPECT_TRUE(run->flushedBeforeQuit);
    }
}

}  // namespace
