// Logins with an OAuth 2.0 token and with SCRAM against a real dovecot (POP3) and postfix (SMTP,
// checking logins through the dovecot), natively and under wine: tokens and passwords come from
// small password commands, as a user's token helper or password store would hand them over.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/E2eSupport.h"
#include "tests/support/servers/MailServers.h"
#include "tests/support/TestHost.h"

namespace {

// One row of a table-driven login test: its name is the trace label, its lines are appended after
// the server's own configuration lines, and loggedIn is compared with whether the run exited with
// code 0.
struct LoginRow {
    const char* name;
    std::vector<std::string> lines;   // configuration lines beside the server's
    std::string agentLogged;          // a text Q-RELAY's log must hold
    // In the SMTP test this also decides whether the queued mail file must be gone afterwards
    // (true) or still present (false).
    bool loggedIn;
};

// Each test runs once for every target that allTargets() yields; SetUp skips a target that was not
// built.
class LoginEndToEnd : public testing::TestWithParam<Target> {
protected:
    void SetUp() override {
        SKIP_UNLESS_BUILT(GetParam());
        // The servers are fixture members, so a failed start stops the test here with the server's
        // own error text, before any agent runs.
        ASSERT_TRUE(dovecot.started()) << "no private dovecot with SCRAM and OAuth 2.0: " << dovecot.startError();
        ASSERT_TRUE(postfix.started()) << "no private postfix (install postfix): " << postfix.startError();
    }

    // A command that prints text (or ends with an exit code): the user's shell on Linux, a
    // program of its own on Windows.
    std::string printing(const std::string& text) const {
        // For "tok-ann-1" the native command is printf '%s\n' tok-ann-1 and the other is cmd /c
        // echo tok-ann-1; either prints the token as one line.
        return GetParam() == Target::Native ? "printf '%s\\n' " + text : "cmd /c echo " + text;
    }
    std::string failing(int exitCode) const {
        // failing(3) gives "exit 3" or "cmd /c exit 3", which the POP3 table expects to be logged
        // as "Password command failed with exit code 3".
        return (GetParam() == Target::Native ? "exit " : "cmd /c exit ") + std::to_string(exitCode);
    }

    // Each call builds a fresh Brightwell2 host, so no row sees files, logs or spools left by
    // another row.
    std::unique_ptr<TestHost> hostWith(const std::string& configuration) const {
        auto host = std::make_unique<TestHost>(HostKind::Brightwell2);
        host->writeFile("BWAGENT.DEB", "");
        // A placeholder is written and then removed in both OUT and IN, so the run starts with no
        // files in these spools.
        for (const char* directory : {"OUT", "IN"}) {
            host->writeFile(std::string(directory) + "/.keep", "");
            host->removeFile(std::string(directory) + "/.keep");
        }
        host->writeFile("MAIN.BFG", configuration);
        return host;
    }
    // Every line gets a CRLF, the last one included: {"a", "b"} becomes "a\r\nb\r\n", which
    // matches the CRLF-ended server lines it is appended to.
    static std::string joined(const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& line : lines) text += line + "\r\n";
        return text;
    }

    // Tokens: dovecot's introspection endpoint knows ann's; passwords: ann's is "ann-pw".
    Dovecot dovecot{{"ann:ann-pw"}, {.scram = true, .oauth2Tokens = {"ann:tok-ann-1"}}};
    // Declared after dovecot, so dovecot is already constructed when postfix is built from it.
    Postfix postfix{dovecot};
};

TEST_P(LoginEndToEnd, Pop3TokensAndScramToDovecot) {
    const LoginRow rows[] = {
        {"XOAUTH2 with a token from a command", {"Pop3Auth=xoauth2", "Pop3PasswordCommand=" + printing("tok-ann-1")},
         "POP3 Authentication established", true},
        {"OAUTHBEARER with a token from a command",
         {"Pop3Auth=oauthbearer", "Pop3PasswordCommand=" + printing("tok-ann-1")}, "POP3 Authentication established", true},
        {"a refused token", {"Pop3Auth=xoauth2", "Pop3PasswordCommand=" + printing("tok-expired")},
         "Token refused: status: ", false},
        {"SCRAM-SHA-256", {"Pop3Auth=scram-sha-256", "Pop3Pass=ann-pw"}, "POP3 Authentication established", true},
        {"SCRAM-SHA-256 with a wrong password", {"Pop3Auth=scram-sha-256", "Pop3Pass=wrong"},
         "-ERR [AUTH] Authentication failed.", false},
        {"a password command that fails", {"Pop3Auth=scram-sha-256", "Pop3PasswordCommand=" + failing(3)},
         "Password command failed with exit code 3", false},
    };
    for (const LoginRow& row : rows) {
        SCOPED_TRACE(row.name);
        auto host = hostWith("Pop3Server=127.0.0.1\r\nPop3Port=" + std::to_string(dovecot.port()) +
                             "\r\nPop3User=ann\r\nPop3Spool=IN\r\nPop3TimeOut=20\r\n" + joined(row.lines));
        // /NOSMTP and /NONEWS leave POP3 as the only session in this run.
        RunResult result = runAgent(*host, GetParam(), "MAIN.BFG /NOSMTP /NONEWS");
        std::string log = host->readFile("LOG/TAVO.LOG");
        // Failing rows must also end with a nonzero exit code, not only log their error.
        EXPECT_EQ(result.exitCode == 0, row.loggedIn) << log;
        EXPECT_NE(log.find(row.agentLogged), std::string::npos) << log;
        // Checked for every row, the refused and failing ones included, so no login path may write
        // the token or the password to the log.
        EXPECT_EQ(log.find("tok-ann-1"), std::string::npos) << "a token in the log";
        EXPECT_EQ(log.find("ann-pw"), std::string::npos) << "a password in the log";
    }
}

TEST_P(LoginEndToEnd, SmtpTokensAndScramToPostfix) {
    const LoginRow rows[] = {
        {"XOAUTH2 with a token from a command", {"SmtpAuth=XOAUTH2", "SmtpPasswordCommand=" + printing("tok-ann-1")},
         "SMTP Authentication established", true},
        {"a refused token", {"SmtpAuth=OAUTHBEARER", "SmtpPasswordCommand=" + printing("tok-expired")},
         "Token refused: status: ", false},
        {"SCRAM-SHA-256", {"SmtpAuth=SCRAM-SHA-256", "SmtpPass=ann-pw"}, "SMTP Authentication established", true},
        {"SCRAM-SHA-256 with a wrong password", {"SmtpAuth=SCRAM-SHA-256", "SmtpPass=wrong"},
         "535 5.7.8 Error: authentication failed", false},
    };
    for (const LoginRow& row : rows) {
        SCOPED_TRACE(row.name);
        // The connection keys come first and the row's lines follow, so each row only adds its
        // authentication settings.
        auto host = hostWith("SmtpServer=127.0.0.1\r\nSmtpPort=" + std::to_string(postfix.port()) +
                             "\r\nSmtpUser=ann\r\nSmtpSpool=OUT\r\nSmtpTimeOut=20\r\nPop3Spool=IN\r\n" + joined(row.lines));
        // Mail to another domain is taken only after a login.
        host->writeFile("OUT/M0001.OUT", "HELO ann.example.net\nMAIL FROM:<ann@example.net>\nRCPT TO:<friend@elsewhere.org>\n"
                                         "DATA\nFrom: ann@example.net\nTo: friend@elsewhere.org\nSubject: " +
                                             std::string(row.name) + "\n\nHello.\n.\nQUIT\n");
        // /NOPOP3 and /NONEWS leave SMTP as the only session, so the mail file is sent or kept
        // solely because of this login.
        RunResult result = runAgent(*host, GetParam(), "MAIN.BFG /NOPOP3 /NONEWS");
        std::string log = host->readFile("LOG/TAVO.LOG");
        EXPECT_EQ(result.exitCode == 0, row.loggedIn) << log;
        EXPECT_NE(log.find(row.agentLogged), std::string::npos) << log;
        // The queued mail is removed only once it has been sent; a refused login leaves it in OUT.
        EXPECT_EQ(host->exists("OUT/M0001.OUT"), !row.loggedIn) << log;
        EXPECT_EQ(log.find("tok-ann-1"), std::string::npos) << "a token in the log";
    }
}

// Names each instance with TargetParamName, so a failure shows which target it ran under.
INSTANTIATE_TEST_SUITE_P(Targets, LoginEndToEnd, testing::ValuesIn(allTargets()), TargetParamName());

}  // namespace
