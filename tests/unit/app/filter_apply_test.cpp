/*
 * Drives the mail filter on one POP3 message for each action word: one rule matching *OFFER* in
 * the subject is loaded with the case's action, the verdict is computed first and must change
 * nothing, then applyVerdict sets the disposition and envelope and mailFilterEffects adds the
 * counters, the log lines and the notice file in the spool. A last case checks that a rule which
 * cannot be evaluated leaves the disposition alone and is logged only when the effects run.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/AgentState.h"
#include "platform/Platform.h"
#include "app/FilterWiring.h"
#include "pop3/MessageDecision.h"
#include "tests/unit/filter/FilterTestSupport.h"

namespace {

// What the POP3 worker's message becomes for each action word, and what it costs.
struct ApplyCase {
    // Also used as the name suffix of each instantiated test.
    const char* name;
    const char* action;                 // result text of the one matching condition
    Disposition disposition;
    // Expected pop3FilteredCount and pop3KilledCount after the effects.
    int filtered;
    int killed;
    const char* logHead;                // empty: no message line
    // Whether exactly one notice file must appear in the spool.
    bool notice;
    const char* envelope = "reader@example.net";
};

class ApplyFilter : public testing::TestWithParam<ApplyCase> {};

TEST_P(ApplyFilter, DispositionCountersLogAndNotice) {
    const ApplyCase& row = GetParam();
    FilterHost fixture;
    // The action word is appended to the single rule; load must report 1.
    ASSERT_EQ(fixture.load(std::string("--- ALLE\r\n\"*OFFER*\" \u03A9S \u00BB") + row.action + "\r\n"), 1);
    // Writing and removing a file leaves the spool directory with nothing in it, so any file found
    // later came from the effects.
    fixture.host.writeFile("SPOOL/.keep", "");
    fixture.host.removeFile("SPOOL/.keep");

    std::vector<std::string> entries = {"From: Ann <ann@example.org>", "Subject: A great offer"};
    MailFilterCall call;
    call.envelope = "reader@example.net";
    call.from = "Ann <ann@example.org>";
    call.subject = "A great offer";
    call.messageId = "<7@example.org>";
    call.entries = &entries;
    call.size = 4321;
    std::string headerText = "From: Ann <ann@example.org>\nSubject: A great offer\n\n";
    SpoolTarget noticeTarget;
    // The spool directory is given with a trailing backslash.
    noticeTarget.spoolDirectory = fixture.host.pathOf("SPOOL") + "\\";
    noticeTarget.serverName = "pop.example.org";
    noticeTarget.envelope = call.envelope;

    // The verdict alone costs nothing.
    MailFilterVerdict verdict;
    // The verdict step alone must not count, log or write a spool file, as the next checks show.
    mailFilterVerdict(fixture.agent, call, verdict);
    EXPECT_FALSE(verdict.failed);
    EXPECT_EQ(fixture.agent.pop3FilteredCount, 0);
    EXPECT_EQ(fixture.log().find("Reason: "), std::string::npos);
    EXPECT_TRUE(platform::listDirectory(fixture.host.pathOf("SPOOL"), "*.*").empty());

    Disposition disposition = Disposition::Fetch;
    std::string envelope = call.envelope;
    // The disposition starts as Fetch; only the verdict changes it or the envelope.
    applyVerdict(verdict, disposition, envelope);
    mailFilterEffects(fixture.agent, {call, verdict, headerText, noticeTarget});
    EXPECT_EQ(disposition, row.disposition);
    EXPECT_EQ(envelope, row.envelope);
    EXPECT_EQ(fixture.agent.pop3FilteredCount, row.filtered);
    EXPECT_EQ(fixture.agent.pop3KilledCount, row.killed);
    std::string log = fixture.log();
    // An empty logHead means no message line is expected.
    if (*row.logHead) {
        std::string expected = std::string(row.logHead) + "<7@example.org>\r\n\t\t\t\xC3 from: Ann <ann@example.org>\r\n"
                               "\t\t\t\xC3 Subject: A great offer\r\n\t\t\t\xC0 Reason: \"*OFFER*\" \xEAS \xAF" + row.action + " \r\n";
        EXPECT_NE(log.find(expected), std::string::npos) << log;
    } else {
        EXPECT_EQ(log.find("Reason: "), std::string::npos) << log;
    }
    std::vector<std::string> spool = platform::listDirectory(fixture.host.pathOf("SPOOL"), "*.*");
    // Asserted so that front() is never read from an empty list.
    ASSERT_EQ(spool.size(), row.notice ? 1u : 0u);
    if (row.notice) {
        std::string notice = fixture.host.readFile("SPOOL/" + spool.front());
        // The notice carries the original size from call.size, 4321.
        EXPECT_NE(notice.find("X-BW-Mode: TopOfMail\nSummary: Message filtered (Original Size: 4321 Byte)\n"
                              "From: Ann <ann@example.org>\nSubject: A great offer\n.\nQUIT\n"),
                  std::string::npos)
            << notice;
    }
}

// A new recipient only changes the envelope: the message is still fetched and nothing is counted
// or logged.
const ApplyCase applyCases[] = {
    {"Fetch", "RETR", Disposition::Fetch, 0, 0, "", false},
    {"Skip", "SKIP", Disposition::Skip, 1, 0, "Filter: ", false},
    {"HeaderNotice", "HEAD", Disposition::Skip, 1, 0, "Header: ", true},
    {"Kill", "DELE", Disposition::Kill, 1, 1, "Killing: ", false},
    {"NewRecipient", "Envelope-To: boss@example.org", Disposition::Fetch, 0, 0, "", false, "boss@example.org"},
};

// Each instance is named after its row's name.
INSTANTIATE_TEST_SUITE_P(Actions, ApplyFilter, testing::ValuesIn(applyCases),
                         [](const testing::TestParamInfo<ApplyCase>& row) { return std::string(row.param.name); });

TEST(ApplyFilterFailure, MalformedPatternLeavesTheDispositionAloneAndIsLoggedAtTheTurn) {
    FilterHost fixture;
    ASSERT_EQ(fixture.load("--- ALLE\r\nno pattern \xEAS \xAF" "DELE\r\n"), 1);
    std::vector<std::string> entries;
    MailFilterCall call;
    call.envelope = "reader@example.net";
    call.subject = "anything";
    call.entries = &entries;
    MailFilterVerdict verdict;
    mailFilterVerdict(fixture.agent, call, verdict);
    EXPECT_TRUE(verdict.failed);
    EXPECT_EQ(fixture.log().find("Sievewright: "), std::string::npos);

    // TooLong is set beforehand to show a failed verdict leaves any disposition as it was.
    Disposition disposition = Disposition::TooLong;
    std::string envelope = call.envelope;
    applyVerdict(verdict, disposition, envelope);
    std::string headerText;
    // A default spool target, since no notice is expected.
    mailFilterEffects(fixture.agent, {call, verdict, headerText, SpoolTarget()});
    EXPECT_EQ(disposition, Disposition::TooLong);
    EXPECT_EQ(fixture.agent.pop3FilteredCount, 0);
    // The failure is logged only here, at the effects step, not when the verdict was had.
    EXPECT_NE(fixture.log().find("Sievewright: rule at line 1"), std::string::npos);
}

}  // namespace
