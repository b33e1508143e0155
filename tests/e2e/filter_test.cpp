// The mail filter in a real run: Q-RELAY with a filter file fetching from a private dovecot,
// natively and under wine. One mailbox holds a message for each action word.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "tests/e2e/E2eSupport.h"
#include "tests/support/servers/MailServers.h"
#include "tests/support/TestHost.h"

namespace {

std::string message(const std::string& messageId, const std::string& from, const std::string& subject) {
    return "From: " + from + "\nTo: reader@example.net\nSubject: " + subject + "\nMessage-ID: " + messageId +
           "\nX-Mailer: Sample 1.0\n\nThe body of " + messageId + ".\n";
}

// The size a POP3 server reports: every line end counts two bytes.
std::size_t serverSize(const std::string& text) {
    return text.size() + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// "Ω" is byte 234 and "»" byte 175 of the host's code page. The last matching line decides, so the
// first one (every message here matches it) only shows that a later one overrides it.
const std::string FilterFile =
    "' Sample filter of the end-to-end test\r\n"
    "--- ALLE\r\n"
    "\"SAMPLE 1.0\" \xEAH\"X-MAILER:\" \xAF" "RETR\r\n"
    "\"*SALE*\" \xEAS \xAFSKIP\r\n"
    "\"*NEWSLETTER*\" \xEAS \xAFHEAD\r\n"
    "\"*@SPAMMER.EXAMPLE*\" \xEAN \xAF" "DELE\r\n"
    "\"*BOSS*\" \xEAS \xAF" "Envelope-To: boss@example.org\r\n";

class FilterEndToEnd : public testing::TestWithParam<Target> {
protected:
    void SetUp() override {
        SKIP_UNLESS_BUILT(GetParam());
        ASSERT_TRUE(dovecot.started()) << "a private dovecot POP3 server could not be started: " << dovecot.startError();
        host.writeFile("SPOOL/.keep", "");
        host.removeFile("SPOOL/.keep");
        host.writeFile("FILTER.SW", FilterFile);
        host.writeFile("MAIN.BFG", "Pop3Server=127.0.0.1\r\nPop3Port=" + std::to_string(dovecot.port()) +
                                       "\r\nPop3TimeOut=20\r\nPop3Envelope=reader@example.net\r\n"
                                       "Pop3User=ann\r\nPop3Pass=secret\r\nPPP_Killfile=FILTER.SW\r\n");
    }
    std::string log() const { return host.readFile("LOG/TAVO.LOG"); }
    std::string spoolText() const {
        std::string text;
        for (const std::string& name : platform::listDirectory(host.pathOf("SPOOL"), "*.*"))
            text += host.readFile("SPOOL/" + name) + "\n=====\n";
        return text;
    }

    Dovecot dovecot{{"ann:secret"}};
    TestHost host{HostKind::Brightwell2};
};

TEST_P(FilterEndToEnd, EachActionWordDoesItsPart) {
    const std::string plain = message("<plain@example.net>", "Ann Sender <ann@example.net>", "Minutes");
    const std::string sale = message("<sale@example.net>", "Shop <shop@example.net>", "Big sale today");
    const std::string newsletter = message("<news@example.net>", "List <list@example.net>", "The newsletter");
    const std::string spam = message("<spam@example.net>", "Spam <offers@spammer.example>", "Hello");
    const std::string forBoss = message("<boss@example.net>", "Ann Sender <ann@example.net>", "For the boss");
    for (const std::string* text : {&plain, &sale, &newsletter, &spam, &forBoss})
        dovecot.deliver("ann", *text);

    RunResult result = runAgent(host, GetParam(), "MAIN.BFG /NOSMTP /NONEWS");
    ASSERT_EQ(result.exitCode, 0) << log();
    std::string agentLog = log();
    std::string spool = spoolText();
    EXPECT_NE(agentLog.find("Loading Sievewright Configuration"), std::string::npos) << agentLog;

    // Fetched as before, the X-Mailer field matching in full.
    EXPECT_NE(spool.find("RCPT TO:<reader@example.net>\nDATA\n"), std::string::npos) << spool;
    EXPECT_NE(spool.find("Message-ID: <plain@example.net>\nX-Mailer: Sample 1.0\n\nThe body of <plain@example.net>.\n"),
              std::string::npos);

    // Skipped: left on the server, nothing in the spool.
    EXPECT_EQ(spool.find("<sale@example.net>"), std::string::npos) << spool;
    EXPECT_NE(agentLog.find("Filter: <sale@example.net>\r\n\t\t\t\xC3 from: Shop <shop@example.net>\r\n"
                            "\t\t\t\xC3 Subject: Big sale today\r\n\t\t\t\xC0 Reason: \"*SALE*\" \xEAS \xAFSKIP \r\n"),
              std::string::npos)
        << agentLog;

    // Cut to its header: a notice in the spool, the message left on the server.
    EXPECT_NE(spool.find("X-BW-Mode: TopOfMail\nSummary: Message filtered (Original Size: " +
                         std::to_string(serverSize(newsletter)) + " Byte)\nFrom: List <list@example.net>\n"),
              std::string::npos)
        << spool;
    EXPECT_EQ(spool.find("The body of <news@example.net>"), std::string::npos);
    EXPECT_NE(agentLog.find("Header: <news@example.net>\r\n"), std::string::npos);

    // Killed: deleted on the server without being fetched.
    EXPECT_EQ(spool.find("<spam@example.net>"), std::string::npos);
    EXPECT_NE(agentLog.find("Killing: <spam@example.net>\r\n\t\t\t\xC3 from: Spam <offers@spammer.example>\r\n"),
              std::string::npos)
        << agentLog;

    // Redirected: fetched for the new envelope recipient.
    EXPECT_NE(spool.find("RCPT TO:<boss@example.org>\nDATA\n"), std::string::npos) << spool;
    EXPECT_NE(spool.find("The body of <boss@example.net>."), std::string::npos);

    // The server saw two retrievals and three deletions; the skipped and the cut message remain.
    std::vector<std::string> left = dovecot.messages("ann");
    ASSERT_EQ(left.size(), 2u);
    std::string remaining = left[0] + left[1];
    EXPECT_NE(remaining.find("<sale@example.net>"), std::string::npos);
    EXPECT_NE(remaining.find("<news@example.net>"), std::string::npos);
    EXPECT_TRUE(dovecot.waitForLog("retr=2/")) << dovecot.log();
    EXPECT_TRUE(dovecot.waitForLog("del=3/")) << dovecot.log();
}

TEST_P(FilterEndToEnd, MissingFilterFileLeavesTheFilterOff) {
    host.removeFile("FILTER.SW");
    dovecot.deliver("ann", message("<sale@example.net>", "Shop <shop@example.net>", "Big sale today"));

    RunResult result = runAgent(host, GetParam(), "MAIN.BFG /NOSMTP /NONEWS");
    ASSERT_EQ(result.exitCode, 0) << log();
    EXPECT_NE(log().find("Sievewright Configuration not found"), std::string::npos) << log();
    EXPECT_NE(spoolText().find("<sale@example.net>"), std::string::npos);
    EXPECT_EQ(dovecot.messageCount("ann"), 0);
}

INSTANTIATE_TEST_SUITE_P(Targets, FilterEndToEnd, testing::ValuesIn(allTargets()), TargetParamName());

}  // namespace
