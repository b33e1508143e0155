// Q-RELAY sending the outgoing spool to a real postfix on a loopback port, natively and under wine.
// The postfix delivers into the mailboxes of a private dovecot, so that what was sent can be read
// back, also by Q-RELAY's own POP3 worker. Each test gets fresh servers in their own directories.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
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
    // offered (this server offers none). The server offers PIPELINING and CHUNKING: the batch
    // messages go in chunks, each file once the replies to the one before are in, the
    // single-message file with DATA.
    EXPECT_TRUE(postfix.waitForLog("ehlo=1 mail=4 rcpt=4 data=1 bdat=3 quit=1 commands=14")) << postfix.log();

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

// The accepted message of a file whose other message is refused goes once, however often the file
// is sent again: the file keeps only the refused one.
TEST_P(SmtpEndToEnd, AnAcceptedMessageArrivesOnceWhenItsFileIsSentAgain) {
    auto host = newHost();
    const std::string arrives = batchMessage("ann@example.net", "reader@example.test", "arrives");
    const std::string refused = batchMessage("ann@example.net", "nobody@example.test", "refused");
    host->writeFile("OUT/M0001.OUT", batchFile({arrives, refused}));
    configure(*host, {"SmtpAuth=N"});

    RunResult first = run(*host);
    EXPECT_EQ(first.exitCode, 1) << log(*host);
    EXPECT_EQ(names(*host, "OUT"), std::vector<std::string>{"M0001.OUT"}) << log(*host);
    EXPECT_EQ(host->readFile("OUT/M0001.OUT"), batchFile({refused}));
    ASSERT_TRUE(postfix.waitForLog("disconnect from")) << postfix.log();
    ASSERT_TRUE(waitForMessages(dovecot, "reader", 1)) << postfix.log();

    const std::size_t secondSession = postfix.log().size();
    RunResult second = run(*host);
    EXPECT_EQ(second.exitCode, 1) << log(*host);
    EXPECT_EQ(names(*host, "OUT"), std::vector<std::string>{"M0001.OUT"}) << log(*host);
    ASSERT_TRUE(postfix.waitForLog("disconnect from", secondSession)) << postfix.log();
    // The second session offered only the refused message.
    EXPECT_NE(postfix.log().find("rcpt=0/1", secondSession), std::string::npos) << postfix.log();
    EXPECT_EQ(dovecot.messages("reader").size(), 1u);
    EXPECT_EQ(names(*host, "IN").size(), 2u);   // an error mail each time it is refused
}

// A refused single-message file leaves no transaction open behind it: the file after it goes out in
// the same session instead of meeting "503 nested MAIL command".
TEST_P(SmtpEndToEnd, ARefusedSingleMessageFileDoesNotHoldUpTheNext) {
    auto host = newHost();
    host->writeFile("OUT/M0001.OUT", batchFile({batchMessage("ann@example.net", "reader@example.test", "batch")}));
    host->writeFile("OUT/A.EML", singleFile("ann@example.net", "nobody@example.test", "refused"));
    host->writeFile("OUT/B.EML", singleFile("ann@example.net", "reader@example.test", "after the refused one"));
    configure(*host, {"SmtpAuth=N"});

    RunResult result = run(*host);
    EXPECT_EQ(result.exitCode, 1) << log(*host);
    EXPECT_EQ(names(*host, "OUT"), std::vector<std::string>{"A.EML"}) << log(*host);
    EXPECT_TRUE(logged(*host, "550 5.1.1 <nobody@example.test>: Recipient address rejected")) << log(*host);
    EXPECT_TRUE(logged(*host, "Reset Connection")) << log(*host);
    EXPECT_FALSE(logged(*host, "503")) << log(*host);
    ASSERT_TRUE(postfix.waitForLog("disconnect from")) << postfix.log();
    EXPECT_NE(postfix.log().find("rset=1"), std::string::npos) << postfix.log();
    ASSERT_TRUE(waitForMessages(dovecot, "reader", 2)) << postfix.log();
    std::string all;
    for (const std::string& text : dovecot.messages("reader")) all += text;
    EXPECT_NE(all.find("Subject: batch\n"), std::string::npos) << all;
    EXPECT_NE(all.find("Subject: after the refused one\n"), std::string::npos) << all;
    EXPECT_EQ(all.find("Subject: refused\n"), std::string::npos) << all;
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

// What a run leaves that must not depend on how the dialogue went: the log without its times, the
// server's queue ids and the EHLO reply that lists its extensions.
std::string comparableLog(const std::string& log) {
    std::string result;
    std::size_t start = 0;
    while (start < log.size()) {
        std::size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        std::string line = log.substr(start, end - start);
        start = end + 1;
        std::size_t agent = line.find("BWAGENT");
        if (agent == std::string::npos) continue;
        line.erase(0, agent);
        // The EHLO reply's keywords (the replies to commands go on with a status code).
        std::size_t code = line.find(": 250");
        if (code != std::string::npos && line.size() > code + 6 && !std::isdigit(static_cast<unsigned char>(line[code + 6])))
            continue;
        // Lines that count time or bytes of the whole run.
        if (line.find("Bytes") != std::string::npos || line.find("sec") != std::string::npos) continue;
        // "250 2.0.0 Ok: queued as ID", after chunks "250 2.0.0 Ok: N bytes queued as ID".
        if (line.find("queued as ") != std::string::npos) line = line.substr(0, line.find("Ok: ") + 4) + "queued";
        result += line + "\n";
    }
    return result;
}

// An error mail without its Date and Message-ID lines.
std::string comparableMail(const std::string& mail) {
    std::string result;
    std::size_t start = 0;
    while (start < mail.size()) {
        std::size_t end = mail.find('\n', start);
        if (end == std::string::npos) end = mail.size();
        std::string line = mail.substr(start, end - start);
        start = end + 1;
        if (line.rfind("Date: ", 0) != 0 && line.rfind("Message-ID: ", 0) != 0) result += line + "\n";
    }
    return result;
}

struct Extensions {
    const char* name;
    const char* discarded;   // the keywords postfix leaves out of its EHLO reply
};

// PIPELINING and CHUNKING on and off: the same deliveries, log, error mails and files left.
TEST_P(SmtpEndToEnd, TheSameOutcomeWithAndWithoutPipeliningAndChunking) {
    const Extensions modes[] = {
        {"neither", "pipelining,chunking"},
        {"PIPELINING", "chunking"},
        {"CHUNKING", "pipelining"},
        {"both", ""},
    };
    // The same files for every mode: two messages in a file, one of them long (several chunks) and
    // dot-stuffed; a refused recipient before an accepted message; two recipients of which one is
    // refused; a single-message file.
    const std::string from = "ann@example.net", reader = "reader@example.test", nobody = "nobody@example.test";
    std::string longBody;
    for (int i = 0; i < 2500; ++i)
        longBody += (i % 50 == 0 ? ".." : "") + std::string(70, static_cast<char>('a' + i % 26)) + "\n";
    std::string twoRecipients = batchMessage(from, reader, "two recipients");
    twoRecipients.insert(twoRecipients.find("DATA\n"), "RCPT TO:<" + nobody + ">\n");
    const std::vector<std::pair<std::string, std::string>> spool = {
        {"M0001.OUT", batchFile({batchMessage(from, reader, "first", "..dot\n--\nend\n"),
                                 batchMessage(from, reader, "long", longBody)})},
        {"M0002.OUT", batchFile({batchMessage(from, nobody, "refused"), batchMessage(from, reader, "after the refusal")})},
        {"M0003.OUT", batchFile({twoRecipients})},
        {"M0004.OUT", batchFile({batchMessage(from, reader, "last batch")})},
        {"NOTE.EML", singleFile(from, reader, "single", ".dot first\n--\nend\n")},
    };
    struct Outcome {
        std::string log, deliveries, errorMails;
        std::vector<std::string> left;
    };
    std::vector<Outcome> outcomes;
    for (const Extensions& mode : modes) {
        SCOPED_TRACE(mode.name);
        Dovecot modeDovecot{{"reader:secret", "ann:ann-pw"}};
        Postfix modePostfix{modeDovecot, {}, mode.discarded};
        ASSERT_TRUE(modePostfix.started()) << modePostfix.startError();
        auto host = newHost();
        for (const auto& [name, content] : spool)
            host->writeFile("OUT/" + name, content);
        host->writeFile("MAIN.BFG", "SmtpServer=127.0.0.1\r\nSmtpPort=" + std::to_string(modePostfix.port()) +
                                        "\r\nSmtpSpool=OUT\r\nSmtpTimeOut=20\r\nPop3Spool=IN\r\nSmtpAuth=N\r\n");

        RunResult result = run(*host);
        EXPECT_EQ(result.exitCode, 1) << log(*host);
        ASSERT_TRUE(waitForMessages(modeDovecot, "reader", 5)) << modePostfix.log();
        Outcome outcome{comparableLog(log(*host)), {}, {}, names(*host, "OUT")};
        std::vector<std::string> delivered;
        for (const std::string& message : modeDovecot.messages("reader"))
            delivered.push_back(message.substr(message.find("From: Ann Sender")));
        std::sort(delivered.begin(), delivered.end());
        for (const std::string& message : delivered)
            outcome.deliveries += message + "\n====\n";
        for (const std::string& name : names(*host, "IN"))
            outcome.errorMails += comparableMail(host->readFile("IN/" + name)) + "\n====\n";
        outcomes.push_back(outcome);
        if (std::string(mode.name) == "both") {
            EXPECT_TRUE(modePostfix.waitForLog("bdat=")) << modePostfix.log();
        }
    }
    ASSERT_EQ(outcomes.size(), 4u);
    EXPECT_EQ(outcomes[0].left, (std::vector<std::string>{"M0002.OUT", "M0003.OUT"}));
    EXPECT_NE(outcomes[0].deliveries.find("\n.dot\n-- \nend\n"), std::string::npos);
    EXPECT_EQ(std::count(outcomes[0].errorMails.begin(), outcomes[0].errorMails.end(), '='), 2 * 4);
    for (std::size_t i = 1; i < outcomes.size(); ++i) {
        SCOPED_TRACE(modes[i].name);
        EXPECT_EQ(outcomes[i].log, outcomes[0].log);
        // Compared without printing: the long message fills screens.
        EXPECT_TRUE(outcomes[i].deliveries == outcomes[0].deliveries)
            << outcomes[i].deliveries.size() << " bytes against " << outcomes[0].deliveries.size();
        EXPECT_EQ(outcomes[i].errorMails, outcomes[0].errorMails);
        EXPECT_EQ(outcomes[i].left, outcomes[0].left);
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, SmtpEndToEnd, testing::ValuesIn(allTargets()), TargetParamName());

}  // namespace
