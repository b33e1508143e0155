// POP3 logins with AUTH (tokens, SCRAM) and secrets from a command, against the scripted server:
// what real servers will not do on demand (a server signature that does not match, a failure
// response with a JSON body) and a password command that hangs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Base64.h"
#include "tests/unit/pop3/Pop3TestSupport.h"

namespace {

using namespace script;

// Every script in this file opens with this greeting, which holds no angle-bracketed time stamp.
const std::string Greeting = "+OK POP3 ready";

// Builds a password command line: the probe program's name in double quotes, then its arguments.
// For example, probe("exit 5") gives the quoted name, a space, then exit 5.
std::string probe(const std::string& arguments) { return std::string("\"") + QRELAY_SECRET_PROBE + "\" " + arguments; }

// The text after "r=" up to the next "," of a client-first message.
std::string clientNonceOf(const std::string& clientFirst) {
    // Adding 3 skips the characters ",r=" so start is the nonce's first character. For
    // "n,,n=ann,r=abc" start points at 'a'; no comma follows, so find returns npos and substr
    // takes "abc" to the end.
    std::size_t start = clientFirst.find(",r=") + 3;
    return clientFirst.substr(start, clientFirst.find(',', start) - start);
}

// The fixture comes from Pop3Run: agent, run and logged, which the tests below use. testing::Test
// gives it the TEST_F set-up and tear-down.
class Pop3SaslLoginTest : public testing::Test, protected Pop3Run {};

TEST_F(Pop3SaslLoginTest, ATokenFromTheCommandGoesOutWithXoauth2) {
    agent.mail.pop3Apop = "xoauth2";
    // The command's output holds more than the token, but only tok-123 appears in the expected
    // XOAUTH2 response below, so the rest of that output must go unused.
    agent.mail.pop3PasswordCommand = probe("print tok-123 unused-second-line");
    // The literal is split after each \x01 so that the letters that follow are not read as more
    // hex digits of the escape. Without the split, "\x01a" would be one escape.
    const std::string response = base64Encode(std::string("user=ann\x01" "auth=Bearer tok-123\x01\x01"));
    // The server answers AUTH with an empty "+ " continuation. It then expects the whole encoded
    // response as one line, and after a successful login a STAT on an empty mailbox.
    ScriptedServer server({sendLine(Greeting), expect("AUTH XOAUTH2"), sendLine("+ "), expect(response),
                           sendLine("+OK Logged in."), expect("STAT"), sendLine("+OK 0 0"), expect("QUIT"), sendLine("+OK")});
    run(server);
    EXPECT_EQ(agent.pop3Failed.load(), 0);
    EXPECT_TRUE(logged("Sending AUTH XOAUTH2"));
    EXPECT_TRUE(logged("POP3 Authentication established"));
    EXPECT_FALSE(logged("tok-123")) << "the token must never reach the log";
}

TEST_F(Pop3SaslLoginTest, ARefusedTokenShowsTheServersFailureResponse) {
    // The token is taken from pop3Passwords here, since no password command is set.
    agent.mail.pop3Apop = "oauthbearer";
    agent.mail.pop3Passwords = "expired-token";
    const std::string failure = R"({"status":"invalid_token","scope":"mail"})";
    // The OAUTHBEARER response puts the "n,a=ann," header before the \x01-separated auth field.
    // After the server sends its base64 JSON failure as a continuation, the client must still
    // answer, and the server sends -ERR only then.
    ScriptedServer server({sendLine(Greeting), expect("AUTH OAUTHBEARER"), sendLine("+"),
                           expect(base64Encode(std::string("n,a=ann,\x01" "auth=Bearer expired-token\x01\x01"))),
                           sendLine("+ " + base64Encode(failure)), expect("AQ=="),   // the dummy response, 0x01
                           sendLine("-ERR [AUTH] Authentication failed."), expect("QUIT"), sendLine("+OK")});
    run(server);
    // The JSON body reaches the log with each field flattened to "key: value", and the fields
    // joined by ", ".
    EXPECT_TRUE(logged("Token refused: status: invalid_token, scope: mail"));
    EXPECT_EQ(agent.pop3InfoText.get(), "Disconnected");
    EXPECT_EQ(agent.pop3Failed.load(), 1);
    EXPECT_EQ(agent.pop3Authenticated.load(), 0);
}

TEST_F(Pop3SaslLoginTest, AScramServerWhoseSignatureDoesNotMatchIsRefused) {
    agent.mail.pop3Apop = "scram-sha-256";
    std::string nonce;
    int step = 0;
    // The serve callback answers each client line in turn. The counter step counts the lines seen
    // so far, so each case below matches exactly one client line.
    ScriptedServer server({sendLine(Greeting), serve([&](const std::string& line) -> ScriptStep::Answer {
        switch (step++) {
        case 0: return {line == "AUTH SCRAM-SHA-256" ? "+ \r\n" : "-ERR unexpected\r\n"};
        case 1:
            // The client-first message arrives in base64. Its nonce is taken out so that the
            // server-first reply can extend it with "srv".
            nonce = clientNonceOf(base64Decode(line));
            return {"+ " + base64Encode("r=" + nonce + "srv,s=QSXCR+Q6sek8bf92,i=4096") + "\r\n"};
        case 2:   // a server that went along without knowing the password cannot sign
            // The 32 bytes have the length of a SHA-256 output, so the signature is refused for
            // its content and not for its size.
            return {"+ " + base64Encode("v=" + base64Encode(std::string(32, 'x'))) + "\r\n"};
        // The client answers a signature that does not match with "*", which cancels the exchange;
        // the server then refuses the AUTH.
        case 3: return {line == "*" ? "-ERR Authentication cancelled\r\n" : "-ERR unexpected\r\n"};
        default: return {"+OK\r\n", ScriptStep::Answer::Then::End};
        }
    })});
    std::vector<std::string> sent = run(server);
    // The five lines are AUTH, client-first, client-final, "*" and QUIT. No STAT appears, so the
    // account ends right after the cancelled login.
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[3], "*");
    EXPECT_EQ(sent[4], "QUIT");
    EXPECT_FALSE(nonce.empty());
    EXPECT_TRUE(logged("Server signature does not match: the server does not know the password"));
    EXPECT_FALSE(logged("POP3 Authentication established"));
    EXPECT_EQ(agent.pop3Failed.load(), 1);
}

TEST_F(Pop3SaslLoginTest, AHangingPasswordCommandIsEndedAndEndsTheAccount) {
    // A time-out of one second bounds the wait for the hanging command. USER has already gone out
    // and been accepted before the password is asked for, so only QUIT follows it.
    agent.mail.pop3TimeOuts = "1";
    agent.mail.pop3PasswordCommand = probe("hang");
    ScriptedServer server({sendLine(Greeting), expect("USER ann"), sendLine("+OK"), expect("QUIT"), sendLine("+OK")});
    EXPECT_EQ(run(server), (std::vector<std::string>{"USER ann", "QUIT"}));
    EXPECT_TRUE(logged("Password command timed out after 1 seconds"));
    EXPECT_FALSE(logged("too-late"));
    EXPECT_EQ(agent.pop3Failed.load(), 1);
}

TEST_F(Pop3SaslLoginTest, AFailingPasswordCommandEndsTheAccountBeforeAnySecretGoesOut) {
    agent.mail.pop3Apop = "plain";
    agent.mail.pop3PasswordCommand = probe("exit 5");
    // The script has no AUTH step. The command runs and fails before any authentication command,
    // so QUIT is the only line the client sends.
    ScriptedServer server({sendLine(Greeting), expect("QUIT"), sendLine("+OK")});
    EXPECT_EQ(run(server), std::vector<std::string>{"QUIT"});
    EXPECT_TRUE(logged("Password command failed with exit code 5"));
    EXPECT_EQ(agent.pop3Failed.load(), 1);
}

}  // namespace
