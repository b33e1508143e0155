// SMTP logins: the method choice, and each exchange against a scripted server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/AgentState.h"
#include "core/LogFiles.h"
#include "message/Digest.h"
#include "net/ServerDialogue.h"
#include "smtp/SmtpAuth.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/TestHost.h"

namespace {

// One row for chooseAuthMethod: the configured word, the mechanism text in the form
// authMechanismsOf returns (each name after a blank), and the method the row expects.
struct ChoiceCase {
    const char* word;
    std::string mechanisms;
    AuthMethod method;
};

TEST(ChooseAuthMethod, TakesTheStrongestOfferedOrTheNamedOne) {
    // Two AUTH lines, one with a blank and one with "=", as the EHLO reply collects them.
    const std::string twoLines = authMechanismsOf("250-AUTH LOGIN PLAIN") + authMechanismsOf("250-AUTH=LOGIN PLAIN CRAM-MD5");
    // The rows expect AUTO to prefer CRAM-MD5, then DIGEST-MD5, then PLAIN, then LOGIN, and never
    // to pick XOAUTH2, OAUTHBEARER or SCRAM from what is offered. A named method is taken even
    // when it is not offered, except that SCRAM-SHA-256 falls back to SCRAM-SHA-1 when only that
    // is listed. The words "Y" and "1" give None. The first row's text holds LOGIN and PLAIN
    // twice, so duplicates must not disturb the choice.
    const ChoiceCase cases[] = {
        {"AUTO", twoLines, AuthMethod::CramMd5},
        {"auto", " LOGIN PLAIN", AuthMethod::Plain},
        {"Enabled", " LOGIN", AuthMethod::Login},
        {"AUTO", " PLAIN DIGEST-MD5", AuthMethod::DigestMd5},
        {"AUTO", " DIGEST-MD5 CRAM-MD5", AuthMethod::CramMd5},
        {"AUTO", "", AuthMethod::None},
        {"LOGIN", "", AuthMethod::Login},
        {"plain", " CRAM-MD5", AuthMethod::Plain},
        {"CRAM-MD5", " LOGIN", AuthMethod::CramMd5},
        {"DIGEST-MD5", "", AuthMethod::DigestMd5},
        {"Y", " LOGIN PLAIN", AuthMethod::None},
        {"1", " LOGIN", AuthMethod::None},
        {"XOAUTH2", "", AuthMethod::XOAuth2},
        {"oauthbearer", " PLAIN", AuthMethod::OAuthBearer},
        {"SCRAM-SHA-256", " PLAIN SCRAM-SHA-1 SCRAM-SHA-256", AuthMethod::ScramSha256},
        {"SCRAM-SHA-256", "", AuthMethod::ScramSha256},
        {"SCRAM-SHA-256", " PLAIN SCRAM-SHA-1", AuthMethod::ScramSha1},
        {"AUTO", " XOAUTH2 OAUTHBEARER SCRAM-SHA-256 PLAIN", AuthMethod::Plain},
    };
    // The word and the mechanism text are streamed so that a failing row can be found.
    for (const ChoiceCase& c : cases)
        EXPECT_EQ(chooseAuthMethod(c.word, c.mechanisms), c.method) << c.word << " /" << c.mechanisms;
}

TEST(AuthMechanismsOf, ReadsBothFormsOfTheAuthLine) {
    EXPECT_EQ(authMechanismsOf("250-AUTH PLAIN LOGIN CRAM-MD5"), " PLAIN LOGIN CRAM-MD5");
    // The "=" form and a closing "250 " line give the same leading-blank list as the "250-AUTH "
    // form.
    EXPECT_EQ(authMechanismsOf("250 AUTH=LOGIN"), " LOGIN");
    // A line that is not an AUTH line yields an empty list, which AUTO turns into None.
    EXPECT_EQ(authMechanismsOf("250-PIPELINING"), "");
    EXPECT_EQ(authMechanismsOf("250-SIZE 1000"), "");
}

// The server hands out the replies in order, one for each line the client sends, and closes the
// connection after the last one.
Script replying(const std::vector<std::string>& replies, std::size_t linesExpected) {
    Script steps;
    // The script reads exactly linesExpected lines. For example, the "connection lost in LOGIN"
    // row expects two lines but has one reply, so the second line goes unanswered and the client
    // then meets the close.
    for (std::size_t line = 0; line < linesExpected; ++line) {
        steps.push_back(script::receiveLine());
        if (line < replies.size()) steps.push_back(script::sendLine(replies[line]));
    }
    // The close makes a client that waits for a missing reply fail instead of hanging.
    steps.push_back(script::close());
    return steps;
}

struct ExchangeCase {
    const char* name;
    const char* word;
    std::string mechanisms;
    std::vector<std::string> replies;
    std::vector<std::string> expectedSent;
    // 1 on success and 0 on failure. The connected flag must end up equal to this value.
    int result;
    // The expected text after trailing blanks are trimmed. An empty value also means the failed
    // flag must stay 0.
    std::string infoText;    // trimmed; empty: unchanged
    std::string logged;      // a text the log must hold
};

std::string b64(std::string_view text) { return base64Encode(text); }

TEST(SmtpAuthenticate, RunsEachExchange) {
    // PLAIN separates the authorization identity, the user and the password with NUL bytes.
    const std::string nul(1, '\0');
    // The example exchange of the CRAM-MD5 standard.
    const std::string cramChallenge = "<1896.697170952@postoffice.reston.mci.net>";
    const std::string cramReply = "334 " + b64(cramChallenge);
    const std::string cramAnswer = "dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw";
    // The DIGEST-MD5 rows expect base64 of the user, a blank and md5Hex of the challenge followed
    // by the password, not the standard's DIGEST-MD5 exchange.
    const std::string digestChallenge = "<4711.1@server>";
    // Notable rows: when the server answers a bare AUTH PLAIN with 501, the client resends it with
    // an initial response that has an extra trailing NUL. A JSON error in an OAUTHBEARER 334 is
    // answered with base64 of "\x01", and its fields are reported as "key: value" pairs. A lost
    // connection leaves infoText unchanged and failed at 0.
    const ExchangeCase cases[] = {
        {"LOGIN", "LOGIN", "", {"334 VXNlcm5hbWU6", "334 UGFzc3dvcmQ6", "235 2.7.0 ok"},
         {"AUTH LOGIN", b64("tim"), b64("tanstaaftanstaaf")}, 1, "", "SMTP Authentication established"},
        {"LOGIN refused", "LOGIN", "", {"504 5.5.4 no"}, {"AUTH LOGIN"}, 0, "Authentication not supported",
         "504 5.5.4 no"},
        {"LOGIN wrong user", "LOGIN", "", {"334 VXNlcm5hbWU6", "535 no such user"}, {"AUTH LOGIN", b64("tim")}, 0,
         "No Permission, wrong User", "535 no such user"},
        {"LOGIN wrong password", "LOGIN", "", {"334 VXNlcm5hbWU6", "334 UGFzc3dvcmQ6", "535 5.7.8 failed"},
         {"AUTH LOGIN", b64("tim"), b64("tanstaaftanstaaf")}, 0, "No Permission, wrong Password", "535 5.7.8 failed"},
        {"PLAIN with a challenge", "PLAIN", "", {"334 ", "235 ok"},
         {"AUTH PLAIN", b64(nul + "tim" + nul + "tanstaaftanstaaf")}, 1, "", "Sending Username/Password"},
        {"PLAIN with the initial response", "PLAIN", "", {"501 5.5.2 need response", "235 ok"},
         {"AUTH PLAIN", "AUTH PLAIN " + b64(nul + "tim" + nul + "tanstaaftanstaaf" + nul)}, 1, "",
         "Sending AUTH PLAIN Username/Password"},
        {"PLAIN refused", "PLAIN", "", {"334 ", "535 bad"}, {"AUTH PLAIN", b64(nul + "tim" + nul + "tanstaaftanstaaf")}, 0,
         "No Permission, wrong Username/Password", "535 bad"},
        {"CRAM-MD5 of the standard's example", "AUTO", " LOGIN CRAM-MD5", {cramReply, "235 ok"},
         {"AUTH CRAM-MD5", cramAnswer}, 1, "", "Sending AUTH CRAM-MD5"},
        {"CRAM-MD5 not offered", "CRAM-MD5", "", {"504 unknown"}, {"AUTH CRAM-MD5"}, 0, "Authentication not supported",
         "504 unknown"},
        {"DIGEST-MD5 of the agent", "DIGEST-MD5", "", {"334 " + b64(digestChallenge), "235 ok"},
         {"AUTH DIGEST-MD5", b64("tim " + md5Hex(digestChallenge + "tanstaaftanstaaf"))}, 1, "",
         "Sending AUTH DIGEST-MD5"},
        {"DIGEST-MD5 refused", "DIGEST-MD5", "", {"334 " + b64(digestChallenge), "535 no"},
         {"AUTH DIGEST-MD5", b64("tim " + md5Hex(digestChallenge + "tanstaaftanstaaf"))}, 0,
         "No Permission, wrong Username/Password", "535 no"},
        {"no mechanism offered", "AUTO", "", {}, {}, 0, "Authentication information missing",
         "Authentication information missing, try manual setup instead"},
        {"the word Y", "Y", " LOGIN PLAIN", {}, {}, 0, "Authentication information missing",
         "Authentication information missing, try manual setup instead"},
        {"XOAUTH2", "XOAUTH2", " XOAUTH2", {"334 ", "235 2.7.0 ok"},
         {"AUTH XOAUTH2", b64("user=tim\x01" "auth=Bearer tanstaaftanstaaf\x01\x01")}, 1, "", "Sending AUTH XOAUTH2"},
        {"OAUTHBEARER refused with a JSON body", "OAUTHBEARER", "", {"334 ", "334 " + b64(R"({"status":"invalid_token","scope":"mail"})"), "535 5.7.8 failed"},
         {"AUTH OAUTHBEARER", b64("n,a=tim,\x01" "auth=Bearer tanstaaftanstaaf\x01\x01"), b64("\x01")}, 0,
         "Token refused: status: invalid_token, scope: mail", "Token refused: status: invalid_token, scope: mail"},
        {"XOAUTH2 not offered", "XOAUTH2", "", {"504 5.5.4 unknown"}, {"AUTH XOAUTH2"}, 0, "Authentication not supported",
         "504 5.5.4 unknown"},
        {"connection lost in LOGIN", "LOGIN", "", {"334 VXNlcm5hbWU6"}, {"AUTH LOGIN", b64("tim")}, 0, "", "Sending Username"},
    };
    // Each case gets a fresh host, agent, log and server, so no status or log text carries over
    // between rows.
    for (const ExchangeCase& c : cases) {
        TestHost host;
        AgentState agent;
        agent.programDir = host.path();
        // Debug logging is on, and each row's logged text is searched for in this log.
        agent.log.debugMode = true;
        openLogFile(agent, LogFileRole::Agent, host.pathOf("TAVO.LOG"));
        // The script is sized by expectedSent, so the server reads exactly as many lines as the
        // client should send.
        ScriptedServer server(replying(c.replies, c.expectedSent.size()));
        ServerDialogue dialogue(agent, smtpWorkerStatus(agent));
        ASSERT_TRUE(dialogue.open("127.0.0.1", server.port(), 10000)) << c.name;
        int result = smtpAuthenticate(agent, dialogue, c.word, c.mechanisms, "tim", "tanstaaftanstaaf");
        dialogue.close();
        // The dialogue and the log files are closed before the log is read back.
        closeLogFiles(agent);
        std::string log = host.readFile("TAVO.LOG");
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_TRUE(server.waitFinished()) << c.name;
        EXPECT_EQ(server.received(), c.expectedSent) << c.name;
        EXPECT_EQ(server.failures(), std::vector<std::string>{}) << c.name;
        std::string info = agent.smtpStatus.infoText.get();
        // When the text is empty or all blanks, find_last_not_of returns npos, and npos + 1 wraps
        // to 0, so erase clears the whole string.
        info.erase(info.find_last_not_of(' ') + 1);
        EXPECT_EQ(info, c.infoText) << c.name;
        // The failed flag must be 1 only when the call failed and also set a message. A lost
        // connection fails without a message and leaves the flag at 0.
        EXPECT_EQ(agent.smtpStatus.failed.load(), c.result == 1 || c.infoText.empty() ? 0 : 1) << c.name;
        EXPECT_EQ(agent.smtpStatus.connected.load(), c.result) << c.name;
        // The whole log is printed with a failure, so the missing text can be compared with what
        // was written.
        EXPECT_NE(log.find(c.logged), std::string::npos) << c.name << "\n" << log;
    }
}

}  // namespace
