// Q-RELAY sending the outgoing spool to a real postfix on a loopback port, natively and under wine.
// The postfix delivers into the mailboxes of a private dovecot, so that what was sent can be read
// back, also by Q-RELAY's own POP3 worker. Each test gets fresh servers in their own directories.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "tests/e2e/E2eSupport.h"
#include "tests/support/servers/MailServers.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/TestHost.h"

namespace fs = std::filesystem;

namespace {

// The header the host writes (with Date and Message-ID, so that the server adds neither).
std::string header(const std::string& from, const std::string& to, const std::string& subject) {
    static int messageNumber = 0;
    return "From: Ann Sender <" + from + ">\nTo: " + to + "\nSubject: " + subject +
           "\nDate: 12 Dec 2026 10:00:00\nMessage-ID: <" + std::to_string(++messageNumber) + "@ann.example.net>\n";
}

// A batch message as the host writes it: envelope, header, empty line, dot-stuffed body, ".".
std::string batchMessage(const std::string& from, const std::string& to, const std::string& subject,
                         const std::string& body = "Hello.\n") {
    return "MAIL FROM:<" + from + ">\nRCPT TO:<" + to + ">\nDATA\n" + header(from, to, subject) +
           "X-Mailer: BW2 2.10\n\n" + body + ".\n";
}

std::string batchFile(const std::vector<std::string>& messages) {
    std::string text = "HELO ann.example.net\n";
    for (const std::string& message : messages)
        text += message;
    return text + "QUIT\n";
}

std::string singleFile(const std::string& from, const std::string& to, const std::string& subject,
                       const std::string& body = "Hello.\n") {
    return "From " + from + " Sat Dec 12 10:00:00 2026\n" + header(from, to, subject) + "\n" + body;
}

class SmtpEndToEnd : public testing::TestWithParam<Target> {
protected:
    void SetUp() override {
        SKIP_UNLESS_BUILT(GetParam());
        ASSERT_TRUE(dovecot.started()) << "no private dovecot (install dovecot-core and dovecot-pop3d): "
                                       << dovecot.startError();
        ASSERT_TRUE(postfix.started()) << "no private postfix (install postfix): " << postfix.startError();
    }

    // A fresh host installation with an outgoing spool "OUT" and an incoming spool "IN".
    std::unique_ptr<TestHost> newHost() const {
        auto host = std::make_unique<TestHost>(HostKind::Brightwell2);
        host->writeFile("BWAGENT.DEB", "");   // debug lines in the log
        for (const char* directory : {"OUT", "IN"}) {
            host->writeFile(std::string(directory) + "/.keep", "");
            host->removeFile(std::string(directory) + "/.keep");
        }
        return host;
    }
    // MAIN.BFG with this test's postfix as SMTP server, the given lines after it.
    void configure(TestHost& host, std::initializer_list<std::string> lines) const {
        std::string text = "SmtpServer=127.0.0.1\r\nSmtpPort=" + std::to_string(postfix.port()) +
                           "\r\nSmtpSpool=OUT\r\nSmtpTimeOut=20\r\nPop3Spool=IN\r\n";
        for (const std::string& line : lines)
            text += line + "\r\n";
        host.writeFile("MAIN.BFG", text);
    }
    RunResult run(const TestHost& host, const std::string& options = " /NOPOP3 /NONEWS") const {
        return runAgent(host, GetParam(), "MAIN.BFG" + options);
    }
    static std::vector<std::string> names(const TestHost& host, const std::string& directory) {
        std::vector<std::string> result;
        for (const auto& entry : fs::directory_iterator(host.pathOf(directory)))
            result.push_back(entry.path().filename().string());
        std::sort(result.begin(), result.end());
        return result;
    }
    static std::string log(const TestHost& host) { return host.readFile("LOG/TAVO.LOG"); }
    static bool logged(const TestHost& host, const std::string& text) {
        return log(host).find(text) != std::string::npos;
    }

    Dovecot dovecot{{"reader:secret", "ann:ann-pw"}};
    Postfix postfix{dovecot};
};

TEST_P(SmtpEndToEnd, BatchAndSingleFilesAreSentAndDeleted) {
    auto host = newHost();
    host->writeFile("OUT/M0001.OUT", batchFile({batchMessage("ann@example.net", "reader@example.test", "first of two"),
                                                batchMessage("ann@example.net", "reader@example.test", "second of two",
                                                             "..a line with a dot\n--\nend\n")}));
    host->writeFile("OUT/M0002.OUT", batchFile({batchMessage("ann@example.net", "reader@example.test", "alone")}));
    host->writeFile("OUT/NOTE.EML", singleFile("ann@example.net", "reader@example.test", "single",
                                               ".dot first\n--\nlast line without LF"));
    configure(*host, {"SmtpAuth=N", "SmtpBurst=N"});

    RunResult result = run(*host);
    EXPECT_EQ(result.exitCode, 0) << log(*host);
    EXPECT_TRUE(names(*host, "OUT").empty()) << log(*host);
    ASSERT_TRUE(waitForMessages(dovecot, "reader", 4)) << postfix.log();
    EXPECT_TRUE(logged(*host, "SMTP Starting to 127.0.0.1"));
    EXPECT_TRUE(logged(*host, "SMTP Connection established"));
    EXPECT_TRUE(logged(*host, "SMTP to 127.0.0.1 disconnected"));
    // One connection and one greeting for all files: EHLO, since "auto" asks whether STARTTLS is
    // offered (this server offers none).
    EXPECT_TRUE(postfix.waitForLog("ehlo=1 mail=4 rcpt=4 data=4 quit=1 commands=14")) << postfix.log();

    std::string all;
    for (const std::string& text : dovecot.messages("reader"))
        all += text;
    EXPECT_NE(all.find("X-Mailer: BW2/Agent 2.10, via BSMTP\nX-BSmtp-Client: BWAgent/TAVO+ v2.90g (127.0.0.1); "),
              std::string::npos)
        << all;
    // The stored message has the dot-stuffing undone and "--" as "-- ".
    EXPECT_NE(all.find("\n\n.a line with a dot\n-- \nend\n"), std::string::npos) << all;
    // A single-message file loses its envelope line and gets its body dot-stuffed on the way.
    EXPECT_NE(all.find("@ann.example.net>\n\n.dot first\n-- \nlast line without LF\n"), std::string::npos) << all;
    EXPECT_EQ(all.find("Sat Dec 12 10:00:00 2026"), std::string::npos);
}

TEST_P(SmtpEndToEnd, OnlySingleMessageFilesMeanNothingToSend) {
    auto host = newHost();
    host->writeFile("OUT/NOTE.EML", singleFile("ann@example.net", "reader@example.test", "waits"));
    configure(*host, {});
    RunResult result = run(*host);
    EXPECT_EQ(result.exitCode, 0) << log(*host);
    EXPECT_TRUE(logged(*host, "SMTP Nothing to send to 127.0.0.1"));
    EXPECT_EQ(names(*host, "OUT"), std::vector<std::string>{"NOTE.EML"});
    EXPECT_EQ(postfix.log().find("quit=1"), std::string::npos) << postfix.log();
}

TEST_P(SmtpEndToEnd, RefusedRecipientGivesAnErrorMailAndKeepsTheFile) {
    auto host = newHost();
    host->writeFile("OUT/M0001.OUT", batchFile({batchMessage("ann@example.net", "nobody@example.test", "lost"),
                                                batchMessage("ann@example.net", "reader@example.test", "arrives")}));
    configure(*host, {"SmtpAuth=N"});

    RunResult result = run(*host);
    EXPECT_EQ(result.exitCode, 1) << log(*host);
    EXPECT_EQ(names(*host, "OUT"), std::vector<std::string>{"M0001.OUT"});
    EXPECT_TRUE(logged(*host, "Error sending: M0001.OUT"));
    EXPECT_TRUE(logged(*host, "Reset Connection"));
    EXPECT_TRUE(logged(*host, "550 5.1.1 <nobody@example.test>: Recipient address rejected"));
    EXPECT_TRUE(postfix.waitForLog("rset=1")) << postfix.log();
    // The second message of the file went out all the same.
    EXPECT_TRUE(waitForMessages(dovecot, "reader", 1));

    ASSERT_EQ(names(*host, "IN"), std::vector<std::string>{"M0000.MSG"});
    std::string errorMail = host->readFile("IN/M0000.MSG");
    EXPECT_EQ(errorMail.rfind("HELO 127.0.0.1\nRCPT TO: ann@example.net\nDATA\nDate: ", 0), 0u) << errorMail;
    EXPECT_NE(errorMail.find("\nSubject: Error Sending Message \n"), std::string::npos);
    EXPECT_NE(errorMail.find("\n550 5.1.1 <nobody@example.test>: Recipient address rejected: User unknown in "
                             "virtual mailbox table\n"),
              std::string::npos)
        << errorMail;
    EXPECT_EQ(errorMail.substr(errorMail.size() - 8), "\n.\nQUIT\n");
}

struct LoginCase {
    const char* name;
    std::string authWord;
    std::string password;
    const char* mechanismLogged;   // postfix's record of the login, or empty
    const char* agentLogged;
    int exitCode;
};

TEST_P(SmtpEndToEnd, LogsInWithEachMethod) {
    // Mail to another domain is taken only after a login, so a delivered message proves one.
    const LoginCase cases[] = {
        {"LOGIN", "LOGIN", "ann-pw", "sasl_method=LOGIN", "SMTP Authentication established", 0},
        {"PLAIN", "PLAIN", "ann-pw", "sasl_method=PLAIN", "SMTP Authentication established", 0},
        {"CRAM-MD5", "CRAM-MD5", "ann-pw", "sasl_method=CRAM-MD5", "SMTP Authentication established", 0},
        {"AUTO picks CRAM-MD5", "AUTO", "ann-pw", "sasl_method=CRAM-MD5", "Sending AUTH CRAM-MD5", 0},
        {"a wrong password", "LOGIN", "wrong", "", "535 5.7.8 Error: authentication failed", 1},
        {"the word Y", "Y", "ann-pw", "", "Authentication information missing, try manual setup instead", 1},
    };
    for (const LoginCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto host = newHost();
        host->writeFile("OUT/M0001.OUT", batchFile({batchMessage("ann@example.net", "friend@elsewhere.org", c.name)}));
        configure(*host, {"SmtpAuth=" + c.authWord, "SmtpUser=ann", "SmtpPass=" + c.password});
        std::size_t logBefore = postfix.log().size();
        RunResult result = run(*host);
        EXPECT_EQ(result.exitCode, c.exitCode) << log(*host);
        EXPECT_TRUE(logged(*host, c.agentLogged)) << log(*host);
        if (c.exitCode == 0) {
            EXPECT_TRUE(names(*host, "OUT").empty());
            EXPECT_TRUE(postfix.waitForLog(c.mechanismLogged, logBefore)) << postfix.log();
            EXPECT_TRUE(postfix.waitForLog("to=<friend@elsewhere.org>", logBefore)) << postfix.log();
        } else {
            EXPECT_EQ(names(*host, "OUT"), std::vector<std::string>{"M0001.OUT"});
            // The session's closing line, and no MAIL command in it.
            ASSERT_TRUE(postfix.waitForLog("quit=1", logBefore)) << postfix.log();
            EXPECT_EQ(postfix.log().find("mail=", logBefore), std::string::npos) << postfix.log();
        }
    }
}

TEST_P(SmtpEndToEnd, RoundTripThroughPostfixAndDovecotIntoTheIncomingSpool) {
    auto host = newHost();
    const std::string message = batchMessage("ann@example.net", "reader@example.test", "round trip",
                                             "First line.\n..a dot-stuffed line\n\nTabs\tand 8-bit \xE4\xF6\xFC.\n--\nend\n");
    host->writeFile("OUT/M0001.OUT", batchFile({message}));
    configure(*host, {"SmtpAuth=N", "Pop3Server=127.0.0.1", "Pop3Port=" + std::to_string(dovecot.port()),
                      "Pop3User=reader", "Pop3Pass=secret", "Pop3Envelope=reader@example.test"});

    // The first run sends; the second one fetches what postfix delivered meanwhile.
    RunResult first = run(*host, " /NONEWS");
    ASSERT_EQ(first.exitCode, 0) << log(*host);
    ASSERT_TRUE(waitForMessages(dovecot, "reader", 1)) << postfix.log();
    EXPECT_TRUE(names(*host, "IN").empty());
    RunResult second = run(*host, " /NONEWS /NOSMTP");
    ASSERT_EQ(second.exitCode, 0) << log(*host);
    ASSERT_EQ(names(*host, "IN"), std::vector<std::string>{"M0000.MSG"});

    // What the host wrote, from its header on, comes back byte for byte (with the two rewritten
    // header lines and "--" as "-- "), behind the Received lines of the servers.
    std::string sent = message.substr(message.find("DATA\n") + 5);
    std::string::size_type mailer = sent.find("X-Mailer: BW2 2.10\n");
    sent.replace(mailer, 19, "X-Mailer: BW2/Agent 2.10, via BSMTP\nX-BSmtp-Client: BWAgent/TAVO+ v2.90g (127.0.0.1); "
                             "Q-RELAY developers\n");
    sent.replace(sent.find("\n--\n"), 4, "\n-- \n");
    std::string fetched = host->readFile("IN/M0000.MSG");
    ASSERT_GE(fetched.size(), sent.size() + 5);
    EXPECT_EQ(fetched.substr(fetched.size() - sent.size() - 5), sent + "QUIT\n") << fetched;
    EXPECT_EQ(fetched.rfind("HELO 127.0.0.1\nRCPT TO:<", 0), 0u)
        << fetched;
}

struct GateCase {
    const char* name;
    const char* pop3Password;
    bool silentPop3Server;
    const char* logged;
    bool sent;
};

TEST_P(SmtpEndToEnd, SmtpAfterPop3WaitsForThePop3Login) {
    const GateCase cases[] = {
        {"POP3 logs in", "secret", false, "1 second(s) delay after Pop3 Authentication ...", true},
        {"POP3 refused", "wrong", false, "Error during Pop3 Authentication", false},
        {"POP3 never answers", "secret", true, "Timeout during Pop3 Authentication", false},
    };
    for (const GateCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto host = newHost();
        host->writeFile("OUT/M0001.OUT", batchFile({batchMessage("ann@example.net", "reader@example.test", c.name)}));
        ScriptedServer silent({script::stall(8000)}, 10000);
        int pop3Port = c.silentPop3Server ? silent.port() : dovecot.port();
        configure(*host, {"SmtpAuth=N", "SmtpAfterPop=Y", "SmtpAfterPopTimeOut=2", "Pop3Server=127.0.0.1",
                          "Pop3Port=" + std::to_string(pop3Port), "Pop3User=reader",
                          "Pop3Pass=" + std::string(c.pop3Password), "Pop3TimeOut=5"});
        RunResult result = run(*host, " /NONEWS");
        EXPECT_TRUE(logged(*host, "Smtp After Pop3 enabled")) << log(*host);
        EXPECT_TRUE(logged(*host, "Waiting for Pop3 Authentication, Timeout (2 sec.)")) << log(*host);
        EXPECT_TRUE(logged(*host, c.logged)) << log(*host);
        EXPECT_EQ(result.exitCode, c.sent ? 0 : 1) << log(*host);
        EXPECT_EQ(names(*host, "OUT").empty(), c.sent) << log(*host);
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, SmtpEndToEnd, testing::ValuesIn(allTargets()), TargetParamName());

}  // namespace
