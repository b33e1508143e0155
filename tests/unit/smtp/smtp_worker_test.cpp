// The SMTP worker against a scripted server: what a real server will not do on demand (odd
// greetings, drops in the middle of a message, replies that never come), the dialogue line by
// line, broken spool files, and the start gate.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/AgentState.h"
#include "net/LineConnection.h"
#include "core/LogFiles.h"
#include "core/Text.h"
#include "platform/Platform.h"
#include "smtp/SmtpServerSettings.h"
#include "app/SmtpStartGate.h"
#include "smtp/SmtpWorker.h"
#include "tests/support/EmbeddedCertificates.h"
#include "tests/support/FaultySpoolStorage.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/TestHost.h"

namespace {

using namespace script;

// One agent with a Brightwell 2 host, an outgoing spool "OUT" and an incoming spool "IN"; a fresh
// one for every test and every table row.
class SmtpRun {
public:
    // One fixture per test or table row, all under its own TestHost directory.
    SmtpRun() {
        agent.programDir = host.path();
        agent.hostKind = HostKind::Brightwell2;
        agent.clientTag.set("TAVO+");
        // Debug mode is on because the tests search the log for dialogue lines such as the
        // server's reply texts.
        agent.log.debugMode = true;
        openLogFile(agent, LogFileRole::Agent, host.pathOf("TAVO.LOG"));
        platform::makeDirectory(host.pathOf("OUT"));
        platform::makeDirectory(host.pathOf("IN"));
        MailSettings& mail = agent.mail;
        // The scripted server listens on this address; run() adds its port.
        mail.smtpServers = "127.0.0.1";
        mail.smtpSpool = host.pathOf("OUT");
        // "N" turns login off (loginDisabled("N") holds in the settings test). The worker then
        // greets with the HELO line taken from the spool file.
        mail.smtpAuth = "N";
        // A timeout in seconds, as the settings test shows: "30" becomes timeoutSeconds 30.
        mail.smtpTimeOut = "5";
        mail.smtpBurst = "N";
        // The scripts play the dialogue in the clear line by line; how TLS changes the greeting is
        // shown by a test of its own.
        mail.smtpTls.mode = TlsMode::Off;
        // Error mails for refused messages are written into IN.
        mail.pop3Spools = host.pathOf("IN");
        // The pause is replaced by a recorder, so a test can check the requested delay (2000 ms
        // after a reset) without sleeping.
        options.pause = [this](int milliseconds) { pauses.push_back(milliseconds); };
    }

    // Runs the worker against the script to its end; returns what the client sent.
    std::vector<std::string> run(ScriptedServer& server) {
        // The port is set per run because each ScriptedServer has its own.
        agent.mail.smtpPorts = std::to_string(server.port());
        // The worker runs to its end on this thread; the server plays its script on its own side.
        smtpWorkerMain(agent, SmtpSlot, options);
        // waitFinished must report the script as played to its end, and failures() must stay
        // empty. An empty failures() means every expect matched the line the client sent.
        EXPECT_TRUE(server.waitFinished());
        EXPECT_EQ(server.failures(), std::vector<std::string>{});
        // The log is closed before tests read it back.
        closeLogFiles(agent);
        return server.received();
    }
    void spoolFile(const std::string& name, const std::string& content) { host.writeFile("OUT/" + name, content); }
    std::vector<std::string> outgoing() const { return platform::listDirectory(host.pathOf("OUT"), "*.*"); }
    std::vector<std::string> incoming() const { return platform::listDirectory(host.pathOf("IN"), "*.*"); }
    std::string log() const { return host.readFile("TAVO.LOG"); }
    bool logged(const std::string& text) const { return log().find(text) != std::string::npos; }
    std::string infoText() const {
        std::string text = agent.smtpStatus.infoText.get();
        // Trailing spaces are stripped. For a text made only of spaces, find_last_not_of gives
        // npos, and npos + 1 wraps to 0, so everything is erased.
        return text.erase(text.find_last_not_of(' ') + 1);
    }

    TestHost host;
    AgentState agent;
    SmtpWorkerOptions options;
    std::vector<int> pauses;
};

const std::string Greeting = "220 smtp.example.test ESMTP";

// The body must end with LF; the block ends with the "." line, ready to be joined with other
// messages in one file.
std::string batchMessage(const std::string& to, const std::string& subject, const std::string& body = "Hello.\n") {
    return "MAIL FROM:<ann@example.net>\nRCPT TO:<" + to + ">\nDATA\nFrom: Ann <ann@example.net>\nSubject: " + subject +
           "\n\n" + body + ".\n";
}

// The server's side of one accepted batch message (the body lines as the client sends them).
Script acceptMessage(const std::string& to, const std::string& subject, const std::vector<std::string>& body = {"Hello."}) {
    // The lock-step server side: each command is answered before the next one is expected. The
    // header lines arrive as written in batchMessage, followed by the empty line that ends the
    // header.
    Script steps = {expect("MAIL FROM:<ann@example.net>"), sendLine("250 2.1.0 Ok"), expect("RCPT TO:<" + to + ">"),
                    sendLine("250 2.1.5 Ok"), expect("DATA"), sendLine("354 go ahead"),
                    expect("From: Ann <ann@example.net>"), expect("Subject: " + subject), expect("")};
    for (const std::string& line : body)
        steps.push_back(expect(line));
    steps.push_back(expect("."));
    steps.push_back(sendLine("250 2.0.0 Ok: queued"));
    return steps;
}

// The closing exchange of a dialogue that ends normally.
const Script Quit = {expect("QUIT"), sendLine("221 Bye")};

// A 554 greeting: the client sends nothing at all, counts one failure in both the status and its
// slot, and keeps the file.
TEST(SmtpWorker, GreetingOtherThan220MeansNotReachable) {
    SmtpRun run;
    run.spoolFile("M0001.OUT", "HELO me\n" + batchMessage("bob@example.test", "x") + "QUIT\n");
    ScriptedServer server({sendLine("554 5.7.1 no service for you")});
    // An empty received list: not even QUIT goes to a server that refused the greeting.
    EXPECT_EQ(run.run(server), std::vector<std::string>{});
    EXPECT_EQ(run.infoText(), "not reachable");
    EXPECT_EQ(run.agent.smtpStatus.failed.load(), 1);
    EXPECT_EQ(run.agent.slots[SmtpSlot].failed.load(), 1);
    EXPECT_TRUE(run.logged("554 5.7.1 no service for you"));
    EXPECT_TRUE(run.logged("SMTP Server 127.0.0.1 not reachable"));
    EXPECT_EQ(run.outgoing(), std::vector<std::string>{"M0001.OUT"});
    // The connection counter is back at zero after the failed attempt.
    EXPECT_EQ(run.agent.openConnections.load(), 0);
}

TEST(SmtpWorker, ContinuedGreetingOneHeloForAllFilesAndQuit) {
    SmtpRun run;
    run.spoolFile("M0001.OUT", "HELO ann.example.net\n" + batchMessage("bob@example.test", "one") + "QUIT\n");
    run.spoolFile("M0002.OUT", "helo other.example.net\r\n" + batchMessage("bob@example.test", "two") + "QUIT\r\n");
    run.spoolFile("M0003.OUT", "HELO x\nQUIT\n");   // holds no message
    // Every 220- continuation line is read before the client speaks. Only one HELO is expected,
    // with the first file's argument: the later files' HELO lines are not sent, and M0003 (no
    // message) causes no command at all.
    ScriptedServer server(joined({{sendLine("220-smtp.example.test"), sendLine("220-second line"), sendLine(Greeting),
                                   expect("HELO ann.example.net"), sendLine("250 smtp.example.test")},
                                  acceptMessage("bob@example.test", "one"), acceptMessage("bob@example.test", "two"), Quit}));
    run.run(server);
    EXPECT_TRUE(run.outgoing().empty()) << run.log();
    EXPECT_EQ(run.agent.smtpStatus.failed.load(), 0) << run.log();
    EXPECT_EQ(run.infoText(), "Disconnected");
    EXPECT_EQ(run.agent.smtpStatus.connected.load(), 0);
    EXPECT_TRUE(run.logged("SMTP Connection established"));
    EXPECT_TRUE(run.logged("Mode: Batched Smtp"));
    EXPECT_TRUE(run.logged("Mail from: <ann@example.net>"));
    EXPECT_TRUE(run.logged("SMTP to 127.0.0.1 disconnected"));
}

// Without a login, "SmtpTls=auto" asks EHLO with HELO's argument to learn whether STARTTLS is
// offered: taken when it is (and EHLO asked again over TLS), the clear otherwise, and HELO still
// for a server that cannot say EHLO. "starttls" never goes on in the clear.
TEST(SmtpWorker, TheTlsChoiceDecidesTheGreeting) {
    struct Case {
        const char* name;
        TlsMode mode;
        Script greeting;
        bool sent;
        std::string logged;
    };
    // The EHLO argument is the one from the file's HELO line, "ann.example.net".
    const Script ehloPlain = {expect("EHLO ann.example.net"), sendLine("250-smtp.example.test"), sendLine("250 8BITMIME")};
    const Script ehloOffering = {expect("EHLO ann.example.net"), sendLine("250-smtp.example.test"),
                                 sendLine("250-STARTTLS"), sendLine("250 8BITMIME")};
    // After 220 the script switches to TLS, then expects EHLO again over the encrypted connection.
    const Script upgrade = {expect("STARTTLS"), sendLine("220 2.0.0 Ready to start TLS"), startTls(),
                            expect("EHLO ann.example.net"), sendLine("250 smtp.example.test")};
    for (const Case& c : std::vector<Case>{
             {"auto, not offered", TlsMode::Auto, ehloPlain, true, "SMTP Connection established"},
             {"auto, offered", TlsMode::Auto, joined({ehloOffering, upgrade}), true, "TLS: TLSv1.3"},
             {"auto, no EHLO", TlsMode::Auto,
              {expect("EHLO ann.example.net"), sendLine("502 5.5.1 no"), expect("HELO ann.example.net"), sendLine("250 ok")},
              true, "SMTP Connection established"},
             {"starttls, offered", TlsMode::StartTls, joined({ehloOffering, upgrade}), true, "TLS: TLSv1.3"},
             {"starttls, not offered", TlsMode::StartTls, ehloPlain, false, "does not offer STARTTLS"},
         }) {
        SCOPED_TRACE(c.name);
        SmtpRun run;
        // The CA file is written just after this assignment; it only has to exist once the worker
        // runs.
        run.agent.mail.smtpTls = {c.mode, run.host.pathOf("CA.PEM")};
        run.host.writeFile("CA.PEM", embedded_certificates::caPem);
        run.spoolFile("M0001.OUT", "HELO ann.example.net\n" + batchMessage("bob@example.test", "one") + "QUIT\n");
        // Only rows that send get the message and QUIT appended. In "starttls, not offered" the
        // script ends after EHLO, and the file stays.
        Script steps = joined({{sendLine(Greeting)}, c.greeting});
        if (c.sent) steps = joined({steps, acceptMessage("bob@example.test", "one"), Quit});
        ScriptedServerOptions options;
        // The server presents the embedded certificate and key. The client's trust file is the
        // embedded CA written above.
        options.tlsCertificatePem = embedded_certificates::serverPem;
        options.tlsKeyPem = embedded_certificates::serverKey;
        ScriptedServer server(steps, options);
        run.run(server);
        EXPECT_EQ(run.outgoing().empty(), c.sent) << run.log();
        EXPECT_EQ(run.agent.smtpStatus.failed.load(), c.sent ? 0 : 1) << run.log();
        EXPECT_TRUE(run.logged(c.logged)) << run.log();
    }
}

TEST(SmtpWorker, SingleMessageFileGetsItsEnvelopeFromTheHeaderAndItsBodyStuffed) {
    SmtpRun run;
    // This address appears in the X-Smtp-Client line expected below.
    run.agent.fixedLocalAddress = "192.0.2.7";
    // The format comes from the content: this batch-named file is a single message.
    run.spoolFile("M0001.OUT", "From ann@example.net Sat Dec 12\nFrom: Ann <ann@example.net>\nTo: bob@example.test\n"
                               "X-Mailer: BW2 2.10\n\n.starts with a dot\n--\n..two dots\nlast");
    // The HELO argument is the sender's domain, and MAIL and RCPT come from the From: and To:
    // headers. In the body a leading dot is doubled (".starts" becomes "..starts", "..two" becomes
    // "...two"), "--" goes out as "-- ", and the final "last", which has no LF, still goes out as
    // a line.
    ScriptedServer server(joined({{sendLine(Greeting), expect("HELO example.net"), sendLine("250 ok"),
                                   expect("MAIL FROM:<ann@example.net>"), sendLine("250 ok"), expect("RCPT TO:<bob@example.test>"),
                                   sendLine("250 ok"), expect("DATA"), sendLine("354 go"), expect("From: Ann <ann@example.net>"),
                                   expect("To: bob@example.test"), expect("X-Mailer: BW2/Agent 2.10, via SMTP"),
                                   expect("X-Smtp-Client: BWAgent/TAVO+ v2.90g (192.0.2.7); Q-RELAY developers"), expect(""),
                                   expect("..starts with a dot"), expect("-- "), expect("...two dots"), expect("last"),
                                   expect("."), sendLine("250 queued")},
                                  Quit}));
    run.run(server);
    EXPECT_TRUE(run.outgoing().empty()) << run.log();
    EXPECT_TRUE(run.logged("Mode: Normal Smtp"));
    EXPECT_TRUE(run.logged("Mail to: <bob@example.test>"));
}

TEST(SmtpWorker, SenderRedirectAndEnvelopeOverride) {
    SmtpRun run;
    run.agent.mail.smtpRedirect = "box@example.org";
    run.spoolFile("M0001.OUT", "HELO me\n" + batchMessage("bob@example.test", "redirected") + "QUIT\n");
    run.spoolFile("M0002.OUT", "HELO me\nMAIL FROM:<ann@example.net>\nRCPT TO:<bob@example.test>\nDATA\n\nx\n.\nQUIT\n");
    // Both files share one connection and one HELO. The redirect replaces the sender in MAIL FROM
    // and, in the first file, in the From: header. The second file has no header and only its
    // envelope changes.
    ScriptedServer server({sendLine(Greeting), expect("HELO me"), sendLine("250 ok"), expect("MAIL FROM:<box@example.org>"),
                           sendLine("250 ok"), expect("RCPT TO:<bob@example.test>"), sendLine("250 ok"), expect("DATA"),
                           sendLine("354 go"), expect("From: Ann <box@example.org>"), expect("Subject: redirected"),
                           expect(""), expect("Hello."), expect("."), sendLine("250 queued"),
                           // With an override as well, the override wins.
                           expect("MAIL FROM:<box@example.org>"), sendLine("250 ok"), expect("RCPT TO:<bob@example.test>"),
                           sendLine("250 ok"), expect("DATA"), sendLine("354 go"), expect(""), expect("x"), expect("."),
                           sendLine("250 queued"), expect("QUIT"), sendLine("221 Bye")});
    run.run(server);
    EXPECT_TRUE(run.outgoing().empty()) << run.log();
}

TEST(SmtpWorker, LoginStartsWithEhloMeAndCollectsEveryAuthLine) {
    SmtpRun run;
    run.agent.mail.smtpAuth = "AUTO";
    run.agent.mail.smtpUsers = "ann";
    run.agent.mail.smtpPasswords = "secret";
    // The file holds no message; only the login is exercised, and the file is removed afterwards.
    run.spoolFile("M0001.OUT", "HELO ann.example.net\nQUIT\n");
    // "AUTH=" and "AUTH " lines both count; PLAIN is the strongest listed, and the server wants
    // the initial response.
    ScriptedServer server({sendLine(Greeting), expect("EHLO me"), sendLine("250-smtp.example.test"),
                           sendLine("250-AUTH=LOGIN"), sendLine("250-AUTH LOGIN PLAIN"), sendLine("250 8BITMIME"),
                           expect("AUTH PLAIN"), sendLine("501 5.5.2 initial response wanted"),
                           expect("AUTH PLAIN AGFubgBzZWNyZXQA"), sendLine("235 2.7.0 ok"), expect("QUIT"),
                           sendLine("221 Bye")});
    run.run(server);
    EXPECT_TRUE(run.outgoing().empty()) << run.log();
    EXPECT_TRUE(run.logged("SMTP Authentication established"));
    EXPECT_TRUE(run.logged("Sending AUTH PLAIN Username/Password"));
}

TEST(SmtpWorker, AFailingPasswordCommandStopsTheServersFilesWithOneLine) {
    SmtpRun run;
    run.agent.mail.smtpAuth = "LOGIN";
    run.agent.mail.smtpUsers = "ann";
    // The password comes from a command: QRELAY_SECRET_PROBE run with "exit 2", which the test
    // expects to end with exit code 2.
    run.agent.mail.smtpPasswordCommand = std::string("\"") + QRELAY_SECRET_PROBE + "\" exit 2";
    run.spoolFile("M0001.OUT", "HELO me\n" + batchMessage("bob@example.test", "x") + "QUIT\n");
    run.spoolFile("M0002.OUT", "HELO me\n" + batchMessage("bob@example.test", "y") + "QUIT\n");
    ScriptedServer server({sendLine(Greeting), expect("EHLO me"), sendLine("250-smtp.example.test"),
                           sendLine("250 AUTH LOGIN"), expect("QUIT"), sendLine("221 Bye")});
    run.run(server);
    EXPECT_EQ(run.outgoing(), (std::vector<std::string>{"M0001.OUT", "M0002.OUT"}));
    const std::string log = run.log();
    const std::string line = "Password command failed with exit code 2";
    ASSERT_NE(log.find(line), std::string::npos) << log;
    // The first and last occurrence of the line are at the same position, so it appears exactly
    // once for the two files.
    EXPECT_EQ(log.find(line), log.rfind(line)) << "one line, not one per file";
    EXPECT_EQ(run.agent.smtpStatus.failed.load(), 1);
}

TEST(SmtpWorker, ServerWithoutEhloCannotTakeTheLogin) {
    SmtpRun run;
    run.agent.mail.smtpAuth = "LOGIN";
    run.spoolFile("M0001.OUT", "HELO me\n" + batchMessage("bob@example.test", "x") + "QUIT\n");
    // When login is wanted and EHLO is refused, the client gives up with QUIT instead of falling
    // back to HELO. The status reads "Disconnected", not "not reachable", and the file stays.
    ScriptedServer server({sendLine(Greeting), expect("EHLO me"), sendLine("502 5.5.1 EHLO not implemented"), expect("QUIT"),
                           sendLine("221 Bye")});
    run.run(server);
    EXPECT_EQ(run.infoText(), "Disconnected");
    EXPECT_TRUE(run.logged("502 5.5.1 EHLO not implemented"));
    EXPECT_EQ(run.outgoing(), std::vector<std::string>{"M0001.OUT"});
    EXPECT_EQ(run.agent.smtpStatus.failed.load(), 1);
}

TEST(SmtpWorker, RefusedMessageOfABatchGetsErrorMailAndResetAndTheOthersStillGo) {
    SmtpRun run;
    run.agent.mail.pop3Spools = run.host.pathOf("IN");
    run.spoolFile("M0001.OUT", "HELO me\n" + batchMessage("nobody@example.test", "refused", "x\n") +
                                   batchMessage("bob@example.test", "accepted") + "QUIT\n");
    // The refused RCPT is followed by RSET before the next message's MAIL. Without the RSET the
    // next MAIL would meet an open transaction.
    ScriptedServer server(joined({{sendLine(Greeting), expect("HELO me"), sendLine("250 ok"),
                                   expect("MAIL FROM:<ann@example.net>"), sendLine("250 2.1.0 Ok"),
                                   expect("RCPT TO:<nobody@example.test>"), sendLine("550 5.1.1 unknown user"),
                                   expect("RSET"), sendLine("250 2.0.0 Ok")},
                                  acceptMessage("bob@example.test", "accepted"), Quit}));
    run.run(server);
    EXPECT_EQ(run.outgoing(), std::vector<std::string>{"M0001.OUT"});
    // Only the refused message stays for a later run: the accepted one is never sent again.
    EXPECT_EQ(run.host.readFile("OUT/M0001.OUT"),
              "HELO me\n" + batchMessage("nobody@example.test", "refused", "x\n") + "QUIT\n");
    EXPECT_TRUE(run.logged("550 5.1.1 unknown user"));
    EXPECT_TRUE(run.logged("Reset Connection"));
    EXPECT_TRUE(run.logged("Error sending: M0001.OUT"));
    // Exactly one pause of 2000 ms is requested, once for the one refusal.
    EXPECT_EQ(run.pauses, std::vector<int>{2000});
    EXPECT_EQ(run.agent.smtpStatus.failed.load(), 1);
    ASSERT_EQ(run.incoming(), std::vector<std::string>{"M0000.MSG"});
    std::string errorMail = run.host.readFile("IN/M0000.MSG");
    EXPECT_EQ(errorMail.rfind("HELO 127.0.0.1\nRCPT TO: ann@example.net\nDATA\n", 0), 0u) << errorMail;
    EXPECT_NE(errorMail.find("\n550 5.1.1 unknown user\n"), std::string::npos) << errorMail;
}

// A refused envelope leaves the server's transaction open: the reset lets the files after it go
// out instead of meeting "503 nested MAIL command" on every run.
TEST(SmtpWorker, ARefusedSingleMessageFileIsResetAndTheFilesAfterItStillGo) {
    SmtpRun run;
    run.spoolFile("M0001.OUT", "HELO me\n" + batchMessage("bob@example.test", "batch") + "QUIT\n");
    const std::string header = "From ann@example.net Sat Dec 12\nFrom: ann@example.net\n";
    run.spoolFile("A.EML", header + "To: nobody@example.test\n\nrefused\n");
    run.spoolFile("B.EML", header + "To: bob@example.test\n\naccepted\n");
    // The script wants the batch file's message before A.EML's, although A.EML sorts first by
    // name.
    ScriptedServer server(joined({{sendLine(Greeting), expect("HELO me"), sendLine("250 ok")},
                                  acceptMessage("bob@example.test", "batch"),
                                  {expect("MAIL FROM:<ann@example.net>"), sendLine("250 2.1.0 Ok"),
                                   expect("RCPT TO:<nobody@example.test>"), sendLine("550 5.1.1 unknown user"),
                                   expect("RSET"), sendLine("250 2.0.0 Ok"),
                                   expect("MAIL FROM:<ann@example.net>"), sendLine("250 2.1.0 Ok"),
                                   expect("RCPT TO:<bob@example.test>"), sendLine("250 2.1.5 Ok"), expect("DATA"),
                                   sendLine("354 go ahead"), expect("From: ann@example.net"),
                                   expect("To: bob@example.test"), expect(""), expect("accepted"), expect("."),
                                   sendLine("250 2.0.0 Ok: queued")},
                                  Quit}));
    run.run(server);
    // The refused A.EML stays, while B.EML, sent after the reset, is removed.
    EXPECT_EQ(run.outgoing(), std::vector<std::string>{"A.EML"}) << run.log();
    EXPECT_TRUE(run.logged("550 5.1.1 unknown user"));
    EXPECT_TRUE(run.logged("Reset Connection"));
    EXPECT_EQ(run.agent.smtpStatus.failed.load(), 1);
}

// One way the connection breaks after the server answered DATA with 354.
struct BrokenConnection {
    const char* name;
    Script afterData;   // what the server does once the client was told to send the message
    const char* timeOut;
    const char* cause;   // the line that names the failure
};

TEST(SmtpWorker, AConnectionLostInTheMiddleOfAMessageKeepsTheFile) {
    // The second row's timeout is 1 second against a 2500 ms stall: the final reply does not
    // arrive in time. The other rows close the connection, once mid-text and once after the final
    // ".".
    const std::vector<BrokenConnection> cases = {
        {"a drop in the middle of DATA", {expect("Subject: lost"), close()}, "5", "Connection lost"},
        {"a reply that never comes", {expect("Subject: lost"), expect(""), expect("Hello."), expect("."), stall(2500)}, "1", "Connection timed out"},
        {"a drop before the final reply", {expect("Subject: lost"), expect(""), expect("Hello."), expect("."), close()}, "5", "Connection lost"},
    };
    for (const BrokenConnection& c : cases) {
        SCOPED_TRACE(c.name);
        SmtpRun run;
        run.agent.mail.smtpTimeOut = c.timeOut;
        run.spoolFile("M0001.OUT", "HELO me\n" + batchMessage("bob@example.test", "lost") + "QUIT\n");
        run.spoolFile("M0002.OUT", "HELO me\n" + batchMessage("bob@example.test", "next") + "QUIT\n");
        // A single-message file is added as well; it must also stay, because nothing more is tried
        // once the connection is lost.
        run.spoolFile("NOTE.EML", "From: ann@example.net\nTo: bob@example.test\n\nx\n");
        Script steps = {sendLine(Greeting), expect("HELO me"), sendLine("250 ok"), expect("MAIL FROM:<ann@example.net>"),
                        sendLine("250 ok"), expect("RCPT TO:<bob@example.test>"), sendLine("250 ok"), expect("DATA"),
                        sendLine("354 go"), expect("From: Ann <ann@example.net>")};
        // Each row's steps go right after the first header line, so every break happens once the
        // text has begun.
        steps.insert(steps.end(), c.afterData.begin(), c.afterData.end());
        ScriptedServer server(steps, 6000);
        run.run(server);
        EXPECT_EQ(run.outgoing(), (std::vector<std::string>{"M0001.OUT", "M0002.OUT", "NOTE.EML"})) << run.log();
        EXPECT_TRUE(run.logged("Connection lost")) << run.log();
        EXPECT_TRUE(run.logged(c.cause)) << run.log();
        EXPECT_TRUE(run.logged("Error sending: M0001.OUT"));
        // Nothing more is tried over the lost connection.
        EXPECT_FALSE(run.logged("Sending: M0002.OUT"));
        // At the end the worker notes that the connection was already gone instead of sending
        // QUIT.
        EXPECT_TRUE(run.logged("SMTP to 127.0.0.1 already terminated"));
        EXPECT_EQ(run.agent.smtpStatus.failed.load(), 1);
        // The connection counter returns to zero even after a broken connection.
        EXPECT_EQ(run.agent.openConnections.load(), 0);
    }
}

TEST(SmtpWorker, AKillFromTheConsoleEndsTheDialogueAndKeepsTheFile) {
    SmtpRun run;
    // A 30-second timeout, longer than the 5000 ms stall, so only the kill can end the wait.
    run.agent.mail.smtpTimeOut = "30";
    run.spoolFile("M0001.OUT", "HELO me\n" + batchMessage("bob@example.test", "killed") + "QUIT\n");
    ScriptedServer server({sendLine(Greeting), expect("HELO me"), sendLine("250 ok"), expect("MAIL FROM:<ann@example.net>"),
                           stall(5000)},
                          8000);
    // The console's kill keys: the published socket is cut while the worker waits for a reply.
    std::thread console([&run, &server] {
        while (server.stepsPlayed() < 4) platform::sleepMs(5);
        // Four steps played means the greeting, HELO, its reply and the MAIL command have passed.
        // The extra 100 ms lets the worker reach its wait for the MAIL reply.
        platform::sleepMs(100);
        // The kill uses the socket the worker publishes in its status.
        killConnection(run.agent, run.agent.smtpStatus.socket.load());
    });
    run.run(server);
    console.join();
    EXPECT_TRUE(run.logged("Connection killed by User")) << run.log();
    EXPECT_TRUE(run.logged("Connection lost"));
    EXPECT_EQ(run.outgoing(), std::vector<std::string>{"M0001.OUT"});
    // After the kill the published socket is reset to InvalidSocket.
    EXPECT_EQ(run.agent.smtpStatus.socket.load(), platform::InvalidSocket);
}

// Escape while a message is being accepted: that file is done, the next one waits for the next
// run, and the worker says why it stopped.
TEST(SmtpWorker, AnExitRequestEndsTheRunAfterTheCurrentFile) {
    SmtpRun run;
    run.spoolFile("M0001.OUT", "HELO me\n" + batchMessage("bob@example.test", "one") + "QUIT\n");
    run.spoolFile("M0002.OUT", "HELO me\n" + batchMessage("bob@example.test", "two") + "QUIT\n");
    Script accepted = acceptMessage("bob@example.test", "one");
    // The stall goes in just before the final "250 2.0.0 Ok: queued", the last step of
    // acceptMessage. The console thread therefore sees "." and sets the exit request while the
    // reply is still pending.
    accepted.insert(accepted.end() - 1, stall(300));
    ScriptedServer server(joined({{sendLine(Greeting), expect("HELO me"), sendLine("250 ok")}, accepted, Quit}));
    std::thread console([&run, &server] {
        while (server.received().empty() || server.received().back() != ".") platform::sleepMs(5);
        // The request comes mid-message. The worker still takes the final reply and removes M0001,
        // then stops before M0002 and says QUIT, as the script's Quit requires.
        run.agent.exitRequested = 1;
    });
    run.run(server);
    console.join();
    EXPECT_EQ(run.outgoing(), std::vector<std::string>{"M0002.OUT"});
    EXPECT_EQ(run.infoText(), "Exit requested by User");
    EXPECT_TRUE(run.logged("BWAGENT#2: Exit requested by User")) << run.log();
}

struct BadFile {
    const char* name;
    std::string content;
    const char* logged;
};

// Each bad M0001 is left byte for byte as written, while the good M0002 in the same run is sent
// and removed.
TEST(SmtpWorker, ABrokenSpoolFileStaysAndTheNextOneIsSent) {
    const std::string nul(1, '\0');
    const std::vector<BadFile> cases = {
        {"an empty file", "", "Mode: unknown Format of Spoolfile"},
        {"no envelope", "HELO me\nSubject: x\n\nbody\n.\nQUIT\n", "Error in Spoolfile M0001.OUT: no envelope"},
        {"an envelope but no DATA", "HELO me\nMAIL FROM:<a@b>\nRCPT TO:<c@d>\nQUIT\n",
         "Error in Spoolfile M0001.OUT: an envelope without DATA"},
        {"the end in the middle of a header", "HELO me\nMAIL FROM:<a@b>\nRCPT TO:<c@d>\nDATA\nSubject: x",
         "Error in Spoolfile M0001.OUT: it ends inside a message"},
        {"a NUL byte", "HELO me\nMAIL FROM:<a@b>\nRCPT TO:<c@d>\nDATA\n\nx" + nul + "y\n.\nQUIT\n",
         "Error in Spoolfile M0001.OUT: a NUL byte"},
        {"a 200,000-byte line", "HELO me\nMAIL FROM:<a@b>\nRCPT TO:<c@d>\nDATA\n\n" + std::string(200000, 'x') + "\n.\nQUIT\n",
         "Error in Spoolfile M0001.OUT: a line longer than 65536 bytes"},
        {"a single message without recipient", "From: ann@example.net\nSubject: x\n\nbody\n",
         "Error in Spoolfile M0001.OUT: no sender or no recipient"},
    };
    for (const BadFile& c : cases) {
        SCOPED_TRACE(c.name);
        SmtpRun run;
        // The empty file case fails on its format ("unknown Format"), not on a named fault.
        run.spoolFile("M0001.OUT", c.content);
        run.spoolFile("M0002.OUT", "HELO me\n" + batchMessage("bob@example.test", "good") + "QUIT\n");
        ScriptedServer server(joined({{sendLine(Greeting), expect("HELO me"), sendLine("250 ok")},
                                      acceptMessage("bob@example.test", "good"), Quit}));
        run.run(server);
        EXPECT_EQ(run.outgoing(), std::vector<std::string>{"M0001.OUT"}) << run.log();
        EXPECT_EQ(run.host.readFile("OUT/M0001.OUT"), c.content);
        EXPECT_TRUE(run.logged(c.logged)) << run.log();
        EXPECT_TRUE(run.logged("Error sending: M0001.OUT"));
    }
}

TEST(SmtpWorker, AFileThatCannotBeReadStays) {
    SmtpRun run;
    // A directory in a spool file's place can be listed but not read as a file.
    ASSERT_TRUE(platform::makeDirectory(run.host.pathOf("OUT") + "/M0001.OUT"));
    run.spoolFile("M0002.OUT", "HELO me\n" + batchMessage("bob@example.test", "good") + "QUIT\n");
    ScriptedServer server(joined({{sendLine(Greeting), expect("HELO me"), sendLine("250 ok")},
                                  acceptMessage("bob@example.test", "good"), Quit}));
    run.run(server);
    EXPECT_TRUE(platform::directoryExists(run.host.pathOf("OUT") + "/M0001.OUT"));
    // Either log line is accepted for the unreadable entry.
    EXPECT_TRUE(run.logged("Error sending: M0001.OUT") || run.logged("Access denied: M0001.OUT")) << run.log();
    // The readable file after it was sent and removed.
    EXPECT_FALSE(platform::fileExists(run.host.pathOf("OUT") + "/M0002.OUT"));
}

// The removal fails, or it cannot be made durable (the file is gone, but a power loss could bring
// it back).
TEST(SmtpWorker, AFileThatCannotBeDeletedIsReported) {
    // The step of the spool storage that fails, and the files left in OUT afterwards.
    struct Fault {
        FaultySpoolStorage::Step step;
        std::vector<std::string> left;
    };
    // A failed removal leaves the file. A failed flush after the removal leaves no file but is
    // still reported as a deletion error, not as a send error.
    for (const Fault& fault : {Fault{FaultySpoolStorage::Step::Remove, {"M0001.OUT"}},
                               Fault{FaultySpoolStorage::Step::Flush, {}}}) {
        SCOPED_TRACE(stepName(fault.step));
        SmtpRun run;
        FaultySpoolStorage storage;
        storage.failAt(fault.step);
        run.agent.spoolStorage = &storage;
        run.spoolFile("M0001.OUT", "HELO me\n" + batchMessage("bob@example.test", "good") + "QUIT\n");
        ScriptedServer server(joined({{sendLine(Greeting), expect("HELO me"), sendLine("250 ok")},
                                      acceptMessage("bob@example.test", "good"), Quit}));
        run.run(server);
        EXPECT_TRUE(run.logged("Error deleting Spoolfile"));
        EXPECT_FALSE(run.logged("Spoolfile deleted"));
        EXPECT_FALSE(run.logged("Error sending:"));
        EXPECT_EQ(run.agent.smtpStatus.failed.load(), 1);
        // The failing step is tried exactly once.
        EXPECT_EQ(storage.calls(fault.step), 1);
        EXPECT_EQ(run.outgoing(), fault.left);
    }
}

TEST(SmtpWorker, BurstModeSendsTheMessageUnchanged) {
    SmtpRun run;
    run.agent.mail.smtpBurst = "Y";
    std::string body;
    std::vector<std::string> lines;
    for (int i = 0; i < 100; ++i) {
        lines.push_back("line " + std::to_string(i) + std::string(static_cast<std::size_t>(i), 'x'));
        body += lines.back() + "\n";
    }
    run.spoolFile("M0001.OUT", "HELO me\n" + batchMessage("bob@example.test", "burst", body) + "QUIT\n");
    ScriptedServer server(joined({{sendLine(Greeting), expect("HELO me"), sendLine("250 ok")},
                                  acceptMessage("bob@example.test", "burst", lines), Quit}));
    run.run(server);
    EXPECT_TRUE(run.outgoing().empty()) << run.log();
}

TEST(SmtpWorker, DisabledOrNothingToSendOpensNoConnection) {
    struct Case {
        const char* name;
        const char* servers;
        int smtpEnabled;
        bool batchFile;
        const char* infoText;
    };
    // In the third row the only file is NOTE.EML, so there is nothing for the worker to send even
    // though the content is a batch dialogue.
    const Case cases[] = {
        {"SmtpServer=disabled", "disabled", 1, true, "Disabled"},
        {"/NOSMTP", "127.0.0.1", 0, true, "Disabled"},
        {"single-message files only", "127.0.0.1", 1, false, "Nothing to do ..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmtpRun run;
        run.agent.mail.smtpServers = c.servers;
        run.agent.smtpEnabled = c.smtpEnabled;
        run.spoolFile(c.batchFile ? "M0001.OUT" : "NOTE.EML", "HELO me\nQUIT\n");
        // A server that expects nothing; any connection to it is counted.
        ScriptedServer server({}, 300);
        run.agent.mail.smtpPorts = std::to_string(server.port());
        // The worker is called directly: no dialogue is expected, so run()'s waits and checks on
        // the script are not needed.
        smtpWorkerMain(run.agent, SmtpSlot, run.options);
        closeLogFiles(run.agent);
        EXPECT_EQ(server.connectionsAccepted(), 0);
        EXPECT_EQ(run.infoText(), c.infoText);
        // The file is left in place in every row.
        EXPECT_EQ(run.outgoing().size(), 1u);
    }
}

TEST(SmtpWorker, MissingSpoolDirectoryIsReported) {
    SmtpRun run;
    // A spool directory that does not exist; the worker reports it and does not connect.
    run.agent.mail.smtpSpool = run.host.pathOf("NOSUCH");
    ScriptedServer server({}, 300);
    run.agent.mail.smtpPorts = std::to_string(server.port());
    smtpWorkerMain(run.agent, SmtpSlot, run.options);
    closeLogFiles(run.agent);
    EXPECT_TRUE(run.logged("Missing directory: "));
    EXPECT_TRUE(run.logged("SMTP Nothing to send to 127.0.0.1"));
    EXPECT_EQ(server.connectionsAccepted(), 0);
}

struct SettingsCase {
    const char* name;
    std::size_t index;
    SmtpServerSettings expected;
};

// Each setting's words are indexed from 1 for each server. Auth, timeout, the port "0" and the
// lone "aus" redirect give the second server the first server's value. The one-word user list
// leaves the second user empty. "SPOOL" gains a trailing backslash, and "off" as envelope gives no
// override.
TEST(SmtpServerSettings, PicksEachServersWordWithTheFirstAsStandIn) {
    MailSettings mail;
    mail.smtpServers = "smtp.one smtp.two";
    mail.smtpUsers = "ann";
    mail.smtpPasswords = "pw-one pw-two";
    mail.smtpPorts = "2525 0";
    mail.smtpAuth = "AUTO";
    mail.smtpSpool = "SPOOL OUT2\\";
    mail.smtpTimeOut = "30";
    mail.smtpBurst = "N Y";
    mail.smtpEnvelope = "off box@example.org";
    mail.smtpRedirect = "aus";
    // The server count depends on the host kind: two words count as two servers for Brightwell2,
    // but as one for Lanthorn.
    EXPECT_EQ(smtpServerCount(mail, HostKind::Brightwell2), 2u);
    EXPECT_EQ(smtpServerCount(mail, HostKind::Lanthorn), 1u);
    const SettingsCase cases[] = {
        {"first", 1, {"smtp.one", "ann", "pw-one", 2525, "AUTO", "SPOOL\\", 30, false, "", ""}},
        {"second", 2, {"smtp.two", "", "pw-two", 2525, "AUTO", "OUT2\\", 30, true, "box@example.org", ""}},
    };
    for (const SettingsCase& c : cases) {
        SCOPED_TRACE(c.name);
        SmtpServerSettings settings = smtpServerSettings(mail, c.index);
        EXPECT_EQ(settings.server, c.expected.server);
        EXPECT_EQ(settings.user, c.expected.user);
        EXPECT_EQ(settings.password, c.expected.password);
        EXPECT_EQ(settings.port, c.expected.port);
        EXPECT_EQ(settings.authWord, c.expected.authWord);
        EXPECT_EQ(settings.spoolDirectory, c.expected.spoolDirectory);
        EXPECT_EQ(settings.timeoutSeconds, c.expected.timeoutSeconds);
        EXPECT_EQ(settings.burst, c.expected.burst);
        EXPECT_EQ(settings.envelopeOverride, c.expected.envelopeOverride);
        EXPECT_EQ(settings.senderRedirect, c.expected.senderRedirect);
    }
    // Every word listed here turns login off, including the empty string; "Y", "AUTO" and "LOGIN"
    // keep it on.
    for (const char* word : {"N", "off", "0", "", "Nein", "disabled", "false"}) EXPECT_TRUE(loginDisabled(word)) << word;
    for (const char* word : {"Y", "AUTO", "LOGIN"}) EXPECT_FALSE(loginDisabled(word)) << word;
}

struct GateCase {
    const char* name;
    int afterPop;
    int setAuthenticated;   // after 50 ms: 1 logs in, 2 logs in and out again, 3 fails, 0 nothing
    int result;
    const char* logged;
};

// Without SMTP after POP3 the gate opens at once. Otherwise it waits up to the 1-second timeout
// for the POP3 thread's flags. A login seen between two looks counts as a login, a POP3 failure
// closes the gate, and so does silence. A closed gate returns 0 and marks the SMTP slot failed.
TEST(SmtpStartGate, WaitsForThePop3Login) {
    const GateCase cases[] = {
        {"not configured", 0, 0, 1, ""},
        {"POP3 logs in", 1, 1, 1, "0 second(s) delay after Pop3 Authentication ..."},
        {"POP3 logs in and out between two looks", 1, 2, 1, "0 second(s) delay after Pop3 Authentication ..."},
        {"POP3 fails", 1, 3, 0, "Error during Pop3 Authentication"},
        {"POP3 takes too long", 1, 0, 0, "Timeout during Pop3 Authentication"},
    };
    for (const GateCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestHost host;
        auto agent = std::make_unique<AgentState>();
        agent->log.debugMode = true;
        openLogFile(*agent, LogFileRole::Agent, host.pathOf("TAVO.LOG"));
        agent->mail.smtpAfterPop = c.afterPop;
        agent->mail.smtpAfterPopTimeOut = 1;
        // A zero delay, so an open gate logs "0 second(s) delay" and goes on at once.
        agent->mail.smtpAfterPopDelay = 0;
        // The POP3 side is played by a thread that sets one flag after 50 ms, well inside the
        // 1-second timeout.
        std::thread pop3([&agent, &c] {
            platform::sleepMs(50);
            if (c.setAuthenticated == 1) agent->pop3Authenticated = 1;
            if (c.setAuthenticated == 2) agent->pop3LoginSeen = 1;
            if (c.setAuthenticated == 3) agent->pop3Failed = 1;
        });
        int result = smtpStartGate(*agent);
        // The thread is joined before the log is closed and before the agent goes out of scope.
        pop3.join();
        closeLogFiles(*agent);
        std::string log = host.readFile("TAVO.LOG");
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(agent->slots[SmtpSlot].failed.load(), c.result == 1 ? 0 : 1);
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        // The "enabled" line appears exactly when afterPop is 1, and only then.
        EXPECT_EQ(log.find("Smtp After Pop3 enabled") != std::string::npos, c.afterPop == 1) << log;
        if (c.afterPop == 1) {
            EXPECT_NE(log.find("Waiting for Pop3 Authentication, Timeout (1 sec.)"), std::string::npos);
        }
    }
}


// ------------------------------------------------------------------ PIPELINING and CHUNKING

// A login makes the worker say EHLO, whose reply offers the extensions named.
Script ehloOffering(const std::vector<std::string>& keywords) {
    // The greeting, "EHLO me", the first reply line and one "250-" line per keyword. The final
    // line then offers AUTH LOGIN, and the login exchange follows.
    Script steps = {sendLine(Greeting), expect("EHLO me"), sendLine("250-smtp.example.test")};
    for (const std::string& keyword : keywords)
        steps.push_back(sendLine("250-" + keyword));
    // The client's two lines are fixed strings that must match the user and password set by
    // wantLogin.
    Script login = {sendLine("250 AUTH LOGIN"), expect("AUTH LOGIN"), sendLine("334 VXNlcm5hbWU6"), expect("YW5u"),
                    sendLine("334 UGFzc3dvcmQ6"), expect("c2VjcmV0"), sendLine("235 2.7.0 ok")};
    steps.insert(steps.end(), login.begin(), login.end());
    return steps;
}

// Login wanted, with user and password, so the worker says EHLO and can see PIPELINING or CHUNKING
// offered.
void wantLogin(SmtpRun& run) {
    run.agent.mail.smtpAuth = "LOGIN";
    run.agent.mail.smtpUsers = "ann";
    run.agent.mail.smtpPasswords = "secret";
}

// Like batchMessage, but with one RCPT line per recipient and the fixed body "Hello.".
std::string batchMessageTo(const std::vector<std::string>& recipients, const std::string& subject) {
    std::string message = "MAIL FROM:<ann@example.net>\n";
    for (const std::string& to : recipients)
        message += "RCPT TO:<" + to + ">\n";
    return message + "DATA\nFrom: Ann <ann@example.net>\nSubject: " + subject + "\n\nHello.\n.\n";
}

// The text of batchMessage as it goes out, without the dot-stuffing and the final ".".
std::string messageText(const std::string& subject) {
    // Its length is the byte count in the BDAT command. For "one": 29 + 14 + 2 + 8 = 53, giving
    // "BDAT 53 LAST".
    return "From: Ann <ann@example.net>\r\nSubject: " + subject + "\r\n\r\nHello.\r\n";
}

// The same text as the server reads it, line by line without CR LF.
Script textLines(const std::string& subject) {
    return {expect("From: Ann <ann@example.net>"), expect("Subject: " + subject), expect(""), expect("Hello.")};
}

// The whole group of a message comes before the server answers any of it: a client that waited
// for a reply would leave the script waiting for a line that never comes.
Script groupOf(const std::vector<std::string>& recipients, const std::string& last) {
    Script steps = {expect("MAIL FROM:<ann@example.net>")};
    for (const std::string& to : recipients)
        steps.push_back(expect("RCPT TO:<" + to + ">"));
    // An empty last means neither DATA nor BDAT goes out in the group.
    if (!last.empty()) steps.push_back(expect(last));
    return steps;
}

Script acceptedInGroup(const std::string& subject, bool chunking) {
    // A text this short goes in a single chunk, marked LAST.
    const std::string chunk = "BDAT " + std::to_string(messageText(subject).size()) + " LAST";
    // With chunks the text follows BDAT in the same group. The three replies, for MAIL, RCPT and
    // BDAT, come only after all of it.
    if (chunking)
        return joined({groupOf({"bob@example.test"}, chunk), textLines(subject),
                       {sendLine("250 2.1.0 Ok"), sendLine("250 2.1.5 Ok"), sendLine("250 2.0.0 Ok: queued")}});
    // Without chunks the three replies cover MAIL, RCPT and DATA. The text follows 354 and ends
    // with ".", which gets its own reply.
    return joined({groupOf({"bob@example.test"}, "DATA"),
                   {sendLine("250 2.1.0 Ok"), sendLine("250 2.1.5 Ok"), sendLine("354 go ahead")}, textLines(subject),
                   {expect("."), sendLine("250 2.0.0 Ok: queued")}});
}

struct GroupRefusal {
    const char* name;
    bool chunking;
    std::vector<std::string> recipients;
    Script server;         // the server's side of the refused message
    const char* refusal;   // the reply that refused it
    bool errorMail;        // a refused envelope tells the user; a refused text does not (as ever)
};

// Every reply of a group is read, even those after the refusal (the 503s or the 554), before the
// message counts as refused. An envelope refusal is followed by RSET and an error mail; a refused
// text is not. With two recipients, neither DATA nor BDAT goes out until the RCPT replies are in.
TEST(SmtpWorker, ARefusalAnywhereInAGroupEndsThatMessageAsInLockStep) {
    const std::string bob = "bob@example.test", nobody = "nobody@example.test";
    const std::string chunk = "BDAT " + std::to_string(messageText("refused").size()) + " LAST";
    const Script reset = {expect("RSET"), sendLine("250 2.0.0 Ok")};
    const std::vector<GroupRefusal> cases = {
        {"MAIL", false, {bob},
         joined({groupOf({bob}, "DATA"), {sendLine("550 5.7.1 sender refused"), sendLine("503 5.5.1 need MAIL"),
                                          sendLine("503 5.5.1 need RCPT")}, reset}),
         "550 5.7.1 sender refused", true},
        {"RCPT", false, {nobody},
         joined({groupOf({nobody}, "DATA"), {sendLine("250 2.1.0 Ok"), sendLine("550 5.1.1 unknown user"),
                                             sendLine("554 5.5.1 no valid recipients")}, reset}),
         "550 5.1.1 unknown user", true},
        {"the second of two RCPT: DATA is never sent", false, {bob, nobody},
         joined({groupOf({bob, nobody}, ""), {sendLine("250 2.1.0 Ok"), sendLine("250 2.1.5 Ok"),
                                              sendLine("550 5.1.1 unknown user")}, reset}),
         "550 5.1.1 unknown user", true},
        {"DATA", false, {bob},
         joined({groupOf({bob}, "DATA"), {sendLine("250 2.1.0 Ok"), sendLine("250 2.1.5 Ok"),
                                          sendLine("451 4.3.0 try later")}, reset}),
         "451 4.3.0 try later", true},
        {"after the text", false, {bob},
         joined({groupOf({bob}, "DATA"), {sendLine("250 2.1.0 Ok"), sendLine("250 2.1.5 Ok"), sendLine("354 go")},
                 textLines("refused"), {expect("."), sendLine("554 5.6.0 content refused")}}),
         "554 5.6.0 content refused", false},
        {"MAIL, text in chunks", true, {bob},
         joined({groupOf({bob}, chunk), textLines("refused"),
                 {sendLine("550 5.7.1 sender refused"), sendLine("503 5.5.1 need MAIL"), sendLine("503 5.5.1 need RCPT")},
                 reset}),
         "550 5.7.1 sender refused", true},
        {"RCPT, text in chunks", true, {nobody},
         joined({groupOf({nobody}, chunk), textLines("refused"),
                 {sendLine("250 2.1.0 Ok"), sendLine("550 5.1.1 unknown user"), sendLine("554 5.5.1 no valid recipients")},
                 reset}),
         "550 5.1.1 unknown user", true},
        {"the second of two RCPT, chunks never sent", true, {bob, nobody},
         joined({groupOf({bob, nobody}, ""), {sendLine("250 2.1.0 Ok"), sendLine("250 2.1.5 Ok"),
                                              sendLine("550 5.1.1 unknown user")}, reset}),
         "550 5.1.1 unknown user", true},
        {"the last chunk", true, {bob},
         joined({groupOf({bob}, chunk), textLines("refused"),
                 {sendLine("250 2.1.0 Ok"), sendLine("250 2.1.5 Ok"), sendLine("554 5.6.0 content refused")}}),
         "554 5.6.0 content refused", false},
    };
    for (const GroupRefusal& c : cases) {
        SCOPED_TRACE(c.name);
        SmtpRun run;
        wantLogin(run);
        run.spoolFile("M0001.OUT", "HELO me\n" + batchMessageTo(c.recipients, "refused") + "QUIT\n");
        run.spoolFile("M0002.OUT", "HELO me\n" + batchMessage("bob@example.test", "accepted") + "QUIT\n");
        std::vector<std::string> keywords = {"PIPELINING"};
        if (c.chunking) keywords.push_back("CHUNKING");
        Script next = acceptedInGroup("accepted", c.chunking);
        // The second file must still be sent over the same connection after the refused first.
        ScriptedServer server(joined({ehloOffering(keywords), c.server, next, Quit}));
        run.run(server);
        EXPECT_EQ(run.outgoing(), std::vector<std::string>{"M0001.OUT"}) << run.log();
        EXPECT_TRUE(run.logged(c.refusal)) << run.log();
        EXPECT_TRUE(run.logged("Error sending: M0001.OUT"));
        // "Reset Connection" is logged exactly in the rows that also produce an error mail.
        EXPECT_EQ(run.logged("Reset Connection"), c.errorMail);
        EXPECT_EQ(run.incoming().size(), c.errorMail ? 1u : 0u);
        EXPECT_EQ(run.agent.smtpStatus.failed.load(), 1);
        // The extra replies after a refusal are expected, so none of them is reported as out of
        // step.
        EXPECT_FALSE(run.logged("out of step"));
    }
}

// The log of a pipelined message reads as in lock-step: each command's line, then its reply.
TEST(SmtpWorker, APipelinedMessageIsLoggedInTheOrderOfItsCommands) {
    for (bool chunking : {false, true}) {
        SCOPED_TRACE(chunking ? "chunks" : "DATA");
        SmtpRun run;
        wantLogin(run);
        run.spoolFile("M0001.OUT", "HELO me\n" + batchMessage("bob@example.test", "one") + "QUIT\n");
        std::vector<std::string> keywords = {"PIPELINING"};
        if (chunking) keywords.push_back("CHUNKING");
        ScriptedServer server(joined({ehloOffering(keywords), acceptedInGroup("one", chunking), Quit}));
        run.run(server);
        EXPECT_TRUE(run.outgoing().empty()) << run.log();
        std::string log = run.log();
        std::size_t at = 0;
        // Each text is searched from where the previous one was found, so the log must hold them
        // in this order.
        for (const char* text : {"Mail from: <ann@example.net>", "250 2.1.0 Ok", "Mail to: <bob@example.test>",
                                 "250 2.1.5 Ok", "DATA", "250 2.0.0 Ok: queued", "Spoolfile deleted"}) {
            at = log.find(text, at);
            ASSERT_NE(at, std::string::npos) << text << "\n" << log;
        }
    }
}

// A file's last message is answered while the next file is opened, but nothing of the next file
// goes out before those replies are noted: a kill never finds two messages accepted and not noted.
// (A message sent ahead would come with a reset before it, for the case of a refusal.)
TEST(SmtpWorker, TheNextFileWaitsForTheRepliesBeforeIt) {
    SmtpRun run;
    wantLogin(run);
    for (const char* name : {"M0001.OUT", "M0002.OUT", "M0003.OUT"})
        run.spoolFile(name, "HELO me\n" + batchMessage("bob@example.test", name) + "QUIT\n");
    auto group = [](const std::string& subject) {
        return joined({groupOf({"bob@example.test"}, "BDAT " + std::to_string(messageText(subject).size()) + " LAST"),
                       textLines(subject)});
    };
    const Script accepted = {sendLine("250 2.1.0 Ok"), sendLine("250 2.1.5 Ok"), sendLine("250 2.0.0 Ok: queued")};
    // After each group, the script sends the three replies before it expects the next file's MAIL.
    ScriptedServer server(joined({ehloOffering({"PIPELINING", "CHUNKING"}), group("M0001.OUT"), accepted,
                                  group("M0002.OUT"), accepted, group("M0003.OUT"), accepted, Quit}));
    run.run(server);
    EXPECT_TRUE(run.outgoing().empty()) << run.log();
    std::string log = run.log();
    std::size_t at = 0;
    for (const char* name : {"M0001.OUT", "M0002.OUT", "M0003.OUT"}) {
        // M0002's "Sending:" line must come after M0001's "Spoolfile deleted", and likewise for
        // M0003.
        for (std::string text : {std::string("Sending: ") + name, std::string("Mail from: <ann@example.net>"),
                                 std::string("250 2.1.0 Ok"), std::string("Mail to: <bob@example.test>"),
                                 std::string("250 2.1.5 Ok"), std::string("DATA"), std::string("250 2.0.0 Ok: queued"),
                                 std::string("Spoolfile deleted")}) {
            at = log.find(text, at);
            ASSERT_NE(at, std::string::npos) << text << "\n" << log;
        }
    }
}

// A text in chunks goes without dot-stuffing, in chunks of bounded size, the last one marked.
TEST(SmtpWorker, ALongTextGoesInBoundedChunksWithoutDotStuffing) {
    SmtpRun run;
    wantLogin(run);
    std::string body, text = "From: Ann <ann@example.net>\r\nSubject: long\r\n\r\n";
    for (int i = 0; i < 3000; ++i) {
        // Three thousand lines of 60 letters, and every hundredth starts with a dot. The spool
        // file holds that dot doubled, while the expected text on the wire has it single.
        std::string line = (i % 100 == 0 ? "." : "") + std::string(60, 'a' + i % 26);
        body += (line.front() == '.' ? "." : "") + line + "\n";
        text += line + "\r\n";
    }
    run.spoolFile("M0001.OUT", "HELO me\n" + batchMessage("bob@example.test", "long", body) + "QUIT\n");
    // The server answers what the client sends, chunk by chunk.
    std::string received;
    std::size_t chunkLeft = 0;
    int chunks = 0;
    bool last = false;
    ScriptedServer server(joined({ehloOffering({"PIPELINING", "CHUNKING"}),
                                  {serve([&](const std::string& line) -> ScriptStep::Answer {
                                      // Inside a chunk each line counts with its CR LF. std::min
                                      // keeps the count from wrapping below zero if a line runs
                                      // past the chunk's end.
                                      if (chunkLeft > 0) {
                                          received += line + "\r\n";
                                          chunkLeft -= std::min(chunkLeft, line.size() + 2);
                                          // An empty Answer sends nothing and keeps the serve step
                                          // reading.
                                          if (chunkLeft > 0) return {};
                                          // A chunk is answered only after its last byte. After
                                          // the LAST chunk the serve step ends, and the script
                                          // moves on to Quit.
                                          return {"250 2.0.0 chunk\r\n", last ? ScriptStep::Answer::Then::End
                                                                              : ScriptStep::Answer::Then::Continue};
                                      }
                                      if (startsWith(line, "BDAT ")) {
                                          ++chunks;
                                          // The byte count follows "BDAT ", and std::stoul stops
                                          // at the space before "LAST".
                                          chunkLeft = std::stoul(line.substr(5));
                                          last = line.ends_with(" LAST");
                                          return {};
                                      }
                                      // Any other command (here MAIL and RCPT) is answered with
                                      // this one reply.
                                      return {"250 2.1.0 Ok\r\n"};
                                  })},
                                  Quit}));
    run.run(server);
    EXPECT_TRUE(run.outgoing().empty()) << run.log();
    // The server must have received the text byte for byte, without dot-stuffing.
    EXPECT_EQ(received, text);
    // The text, about 190,000 bytes, must have gone in more than two chunks.
    EXPECT_GT(chunks, 2);
}

struct OutOfStep {
    const char* name;
    bool chunking;
    Script server;   // the server's side of the first message
    std::vector<std::string> kept;
    int textsSent;
};

// Replies that do not match the commands sent decide nothing: the connection is given up and the
// files whose fate is open stay for the next run. A message accepted before stays accepted.
TEST(SmtpWorker, AServerOutOfStepEndsTheConnectionAndKeepsTheFile) {
    const std::string bob = "bob@example.test";
    const std::vector<OutOfStep> cases = {
        {"an extra reply", false,
         joined({groupOf({bob}, "DATA"), {sendLine("250 2.1.0 Ok"), sendLine("250 2.1.0 Ok"), sendLine("250 2.1.5 Ok"),
                                          sendLine("354 go ahead")}}),
         {"M0001.OUT", "M0002.OUT"}, 0},
        {"a missing reply", false,
         joined({groupOf({bob}, "DATA"), {sendLine("250 2.1.5 Ok"), sendLine("354 go ahead")}}),
         {"M0001.OUT", "M0002.OUT"}, 0},
        // The extra reply waits when the next file would begin: it answers nothing sent, so the
        // next file does not go. The message accepted before stays accepted.
        {"an extra reply after an accepted text", true,
         joined({groupOf({bob}, "BDAT " + std::to_string(messageText("one").size()) + " LAST"), textLines("one"),
                 {sendRaw("250 2.1.0 Ok\r\n250 2.1.5 Ok\r\n250 2.0.0 Ok: queued\r\n250 2.0.0 again\r\n")}}),
         {"M0002.OUT"}, 1},
    };
    for (const OutOfStep& c : cases) {
        SCOPED_TRACE(c.name);
        SmtpRun run;
        wantLogin(run);
        run.spoolFile("M0001.OUT", "HELO me\n" + batchMessage(bob, "one") + "QUIT\n");
        run.spoolFile("M0002.OUT", "HELO me\n" + batchMessage(bob, "two") + "QUIT\n");
        std::vector<std::string> keywords = {"PIPELINING"};
        if (c.chunking) keywords.push_back("CHUNKING");
        ScriptedServer server(joined({ehloOffering(keywords), c.server}));
        run.run(server);
        // In the first two rows both files stay. In the third, M0001 is accepted and removed, but
        // M0002 does not go.
        EXPECT_EQ(run.outgoing(), c.kept) << run.log();
        EXPECT_TRUE(run.logged("Reply out of step: ")) << run.log();
        EXPECT_TRUE(run.logged("Connection lost"));
        EXPECT_TRUE(run.incoming().empty());
        std::vector<std::string> sent = server.received();
        // The texts sent are counted by their "Hello." line: none when the group broke before the
        // text, one in the third row.
        EXPECT_EQ(std::count(sent.begin(), sent.end(), "Hello."), c.textsSent);
    }
}

TEST(SmtpWorker, AConnectionLostInAChunkKeepsTheFile) {
    SmtpRun run;
    wantLogin(run);
    std::string body;
    // Three thousand 61-byte lines, over 180,000 bytes, so the connection closes while the text is
    // still going out in chunks.
    for (int i = 0; i < 3000; ++i) body += std::string(60, 'x') + "\n";
    run.spoolFile("M0001.OUT", "HELO me\n" + batchMessage("bob@example.test", "lost", body) + "QUIT\n");
    ScriptedServer server(joined({ehloOffering({"PIPELINING", "CHUNKING"}),
                                  {expect("MAIL FROM:<ann@example.net>"), expect("RCPT TO:<bob@example.test>"),
                                   expectPrefix("BDAT "), sendLine("250 2.1.0 Ok"), sendLine("250 2.1.5 Ok"),
                                   expect("From: Ann <ann@example.net>"), close()}}));
    run.run(server);
    EXPECT_EQ(run.outgoing(), std::vector<std::string>{"M0001.OUT"}) << run.log();
    EXPECT_TRUE(run.logged("Connection lost"));
    EXPECT_TRUE(run.logged("Error sending: M0001.OUT"));
    EXPECT_TRUE(run.logged("already terminated"));
}

// ------------------------------------------------------------------ at most once

// The three ways a batch message goes out: lock-step, a group (PIPELINING), a group with chunks.
struct SendingMode {
    const char* name;
    bool pipelining;
    bool chunking;

    // The two pipelined modes need a login, which is what makes the client say EHLO.
    void prepare(SmtpRun& run) const {
        if (pipelining) wantLogin(run);
    }
    Script opening() const {
        if (!pipelining) return {sendLine(Greeting), expect("HELO me"), sendLine("250 ok")};
        std::vector<std::string> keywords = {"PIPELINING"};
        if (chunking) keywords.push_back("CHUNKING");
        return ehloOffering(keywords);
    }
    Script accepted(const std::string& subject) const {
        return pipelining ? acceptedInGroup(subject, chunking) : acceptMessage("bob@example.test", subject);
    }
    // The text refused after it went out whole: the transaction is over, no reset follows.
    Script refused(const std::string& subject) const {
        Script steps = accepted(subject);
        // Every accepted() script ends with "250 2.0.0 Ok: queued", in lock-step and in both group
        // forms. Replacing that last step refuses the text after it went out whole.
        steps.back() = sendLine("554 5.6.0 content refused");
        return steps;
    }
};

const std::vector<SendingMode> SendingModes = {
    {"lock-step", false, false}, {"PIPELINING", true, false}, {"PIPELINING and CHUNKING", true, true}};

// A batch file of three messages with the subjects "one", "two" and "three".
std::string threeMessages() {
    return "HELO me\n" + batchMessage("bob@example.test", "one") + batchMessage("bob@example.test", "two") +
           batchMessage("bob@example.test", "three") + "QUIT\n";
}

// Runs the worker a further time on the same host, with a fresh log.
void runAgain(SmtpRun& run, const Script& script) {
    // The log is emptied and reopened, since run() closed it, so the checks see only the second
    // run.
    run.host.writeFile("TAVO.LOG", "");
    openLogFile(run.agent, LogFileRole::Agent, run.host.pathOf("TAVO.LOG"));
    // Back to the system storage: a faulty storage from the first run would otherwise keep
    // failing.
    run.agent.spoolStorage = &systemSpoolStorage();
    ScriptedServer server(script);
    run.run(server);
}

TEST(SmtpWorker, ABatchFileKeepsOnlyTheMessagesTheServerDidNotAccept) {
    for (const SendingMode& mode : SendingModes) {
        SCOPED_TRACE(mode.name);
        SmtpRun run;
        mode.prepare(run);
        run.spoolFile("M0001.OUT", threeMessages());
        ScriptedServer server(
            joined({mode.opening(), mode.accepted("one"), mode.refused("two"), mode.accepted("three"), Quit}));
        run.run(server);
        EXPECT_EQ(run.outgoing(), std::vector<std::string>{"M0001.OUT"}) << run.log();
        // After the first run the file holds only "two", between the HELO and QUIT lines.
        EXPECT_EQ(run.host.readFile("OUT/M0001.OUT"), "HELO me\n" + batchMessage("bob@example.test", "two") + "QUIT\n");
        EXPECT_TRUE(run.logged("Error sending: M0001.OUT"));

        runAgain(run, joined({mode.opening(), mode.accepted("two"), Quit}));
        EXPECT_TRUE(run.outgoing().empty()) << run.log();
    }
}

TEST(SmtpWorker, AConnectionLostInABatchFileLeavesOnlyWhatWasNotAccepted) {
    for (const SendingMode& mode : SendingModes) {
        SCOPED_TRACE(mode.name);
        SmtpRun run;
        mode.prepare(run);
        run.spoolFile("M0001.OUT", threeMessages());
        // The server closes right after accepting "one".
        ScriptedServer server(joined({mode.opening(), mode.accepted("one"), {close()}}));
        run.agent.mail.smtpPorts = std::to_string(server.port());
        // Called directly: the script may see the client's next command after close(), and run()
        // would also require no script failures.
        smtpWorkerMain(run.agent, SmtpSlot, run.options);
        EXPECT_TRUE(server.waitFinished());
        closeLogFiles(run.agent);
        EXPECT_EQ(run.outgoing(), std::vector<std::string>{"M0001.OUT"}) << run.log();
        // Only "one" was accepted, so the file is rewritten without it and keeps "two" and "three"
        // in order.
        EXPECT_EQ(run.host.readFile("OUT/M0001.OUT"), "HELO me\n" + batchMessage("bob@example.test", "two") +
                                                          batchMessage("bob@example.test", "three") + "QUIT\n");

        runAgain(run, joined({mode.opening(), mode.accepted("two"), mode.accepted("three"), Quit}));
        EXPECT_TRUE(run.outgoing().empty()) << run.log();
    }
}

// An accepted message is noted, durable, before the next message's first command goes out; the
// file's last message needs no note, as the file goes at once, its removal made durable.
TEST(SmtpWorker, AnAcceptanceIsDurableBeforeTheNextCommand) {
    for (const SendingMode& mode : SendingModes) {
        SCOPED_TRACE(mode.name);
        SmtpRun run;
        mode.prepare(run);
        FaultySpoolStorage storage;
        // No failAt here: the storage only reports each flush through beforeFlush.
        run.agent.spoolStorage = &storage;
        run.spoolFile("M0001.OUT", "HELO me\n" + batchMessage("bob@example.test", "one") +
                                       batchMessage("bob@example.test", "two") + "QUIT\n");
        ScriptedServer server(joined({mode.opening(), mode.accepted("one"), mode.accepted("two"), Quit}));
        std::vector<std::string> noted;
        std::vector<long> mailCommandsSeen;
        // At each flush the paths are recorded, along with how many MAIL commands the server has
        // seen so far.
        storage.beforeFlush = [&](const std::vector<std::string>& paths) {
            noted.insert(noted.end(), paths.begin(), paths.end());
            const std::vector<std::string> received = server.received();
            mailCommandsSeen.push_back(std::count(received.begin(), received.end(), "MAIL FROM:<ann@example.net>"));
        };
        run.run(server);
        EXPECT_TRUE(run.outgoing().empty()) << run.log();
        ASSERT_EQ(noted.size(), 2u) << run.log();
        // The first flush is the note "M0001.SNT" for "one". The second is the removal of
        // M0001.OUT after "two".
        EXPECT_NE(noted[0].find("M0001.SNT"), std::string::npos) << noted[0];
        EXPECT_NE(noted[1].find("M0001.OUT"), std::string::npos) << noted[1];
        // The counts {1, 2} show that "two"'s MAIL had not gone out when "one" was noted.
        EXPECT_EQ(mailCommandsSeen, (std::vector<long>{1, 2}));
    }
}

// What a run killed in the middle of its bookkeeping leaves beside a batch file of three messages,
// and what the next run must still send.
struct LeftByAKill {
    const char* name;
    std::string note;                      // "M0001.SNT", empty: none
    bool rewritten;                        // the file holds "two" and "three" only
    bool partial;                          // a partial rewrite "M0001.OUP" was left
    std::vector<std::string> stillToSend;  // the subjects
    std::vector<int> alreadySent;          // the "Already sent" lines of the rerun
};

TEST(SmtpWorker, ARunAfterAKillSendsEachAcceptedMessageOnce) {
    const std::string original = threeMessages();
    // A note starts with the original file's size on its own line, followed by the ordinals of the
    // accepted messages. A final line without LF, like the "3" in one row, is ignored.
    const std::string size = std::to_string(original.size()) + "\n";
    const std::vector<LeftByAKill> cases = {
        {"nothing noted yet", "", false, false, {"one", "two", "three"}, {}},
        {"the note created, nothing in it", size, false, false, {"one", "two", "three"}, {}},
        {"the first message noted", size + "1\n", false, false, {"two", "three"}, {1}},
        {"a line cut short by the kill", size + "1\n3", false, false, {"two", "three"}, {1}},
        {"the first and the last noted", size + "1\n3\n", false, false, {"two"}, {1, 3}},
        {"every message noted", size + "1\n2\n3\n", false, false, {}, {1, 2, 3}},
        {"the rewrite half written", size + "1\n", false, true, {"two", "three"}, {1}},
        {"the rewrite in place, the note not yet removed", size + "1\n", true, false, {"two", "three"}, {}},
        {"the rewrite in place, the note removed", "", true, false, {"two", "three"}, {}},
    };
    for (const LeftByAKill& c : cases) {
        SCOPED_TRACE(c.name);
        for (const SendingMode& mode : SendingModes) {
            SCOPED_TRACE(mode.name);
            SmtpRun run;
            mode.prepare(run);
            // In the rewritten rows the size in any note left behind no longer matches the file.
            // That note is ignored, and no "Already sent" lines appear.
            run.spoolFile("M0001.OUT", c.rewritten ? "HELO me\n" + batchMessage("bob@example.test", "two") +
                                                         batchMessage("bob@example.test", "three") + "QUIT\n"
                                                   : original);
            if (!c.note.empty()) run.spoolFile("M0001.SNT", c.note);
            // A half-written rewrite beside the file; the next run sends from the full file and
            // its note.
            if (c.partial) run.spoolFile("M0001.OUP", "HELO me\n" + batchMessage("bob@example.test", "tw"));
            // Nothing left to send: the connection is greeted by no file.
            Script script = c.stillToSend.empty() ? Script{sendLine(Greeting)} : mode.opening();
            for (const std::string& subject : c.stillToSend) {
                Script accepted = mode.accepted(subject);
                script.insert(script.end(), accepted.begin(), accepted.end());
            }
            script.insert(script.end(), Quit.begin(), Quit.end());
            ScriptedServer server(script);
            run.run(server);
            EXPECT_TRUE(run.outgoing().empty()) << run.log();
            for (int ordinal : c.alreadySent)
                EXPECT_TRUE(run.logged("Already sent: message " + std::to_string(ordinal) + " of M0001.OUT"));
            // "Already sent" lines appear exactly when the note names accepted messages.
            EXPECT_EQ(run.logged("Already sent:"), !c.alreadySent.empty());
        }
    }
}

// A note left of a batch file that is gone (every message went, the note was not yet removed).
TEST(SmtpWorker, ANoteWithoutItsBatchFileIsRemoved) {
    SmtpRun run;
    // A note whose batch file M0002.OUT is gone; it must be removed, or outgoing() would still
    // list it.
    run.spoolFile("M0002.SNT", "100\n1\n");
    run.spoolFile("M0001.OUT", "HELO me\n" + batchMessage("bob@example.test", "one") + "QUIT\n");
    ScriptedServer server(joined({{sendLine(Greeting), expect("HELO me"), sendLine("250 ok")},
                                  acceptMessage("bob@example.test", "one"), Quit}));
    run.run(server);
    EXPECT_TRUE(run.outgoing().empty()) << run.log();
}

// A step of the bookkeeping fails (and every later call of that step): the next run sends only the
// message the server refused, however far the bookkeeping came.
TEST(SmtpWorker, AFailedBookkeepingStepSendsNoAcceptedMessageAgain) {
    using Step = FaultySpoolStorage::Step;
    // The step that fails, and from which numbered call of that step the failures start.
    struct Fault {
        const char* name;
        Step step;
        int call;
    };
    // The steps of the first run: the note created (create 1) and written (write 1 to 3, flush 1
    // and 2); the stale partial name cleared (remove 1), the rewrite created (create 2), written
    // (write 4 on), flushed (flush 3), put in place (rename 1) and that flushed (flush 4); the note
    // removed (remove 2).
    const std::vector<Fault> faults = {
        {"clearing the partial name", Step::Remove, 1}, {"creating the rewrite", Step::Create, 2},
        {"writing the rewrite", Step::Write, 4},        {"flushing the rewrite", Step::Flush, 3},
        {"putting it in place", Step::Replace, 1},      {"flushing its name", Step::Flush, 4},
        {"removing the note", Step::Remove, 2},         {"noting the last message", Step::Write, 3},
    };
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.name);
        for (const SendingMode& mode : SendingModes) {
            SCOPED_TRACE(mode.name);
            SmtpRun run;
            mode.prepare(run);
            FaultySpoolStorage storage;
            // From this call on, every call of the step fails.
            storage.failAt(fault.step, fault.call);
            run.agent.spoolStorage = &storage;
            run.spoolFile("M0001.OUT", threeMessages());
            ScriptedServer server(
                joined({mode.opening(), mode.accepted("one"), mode.refused("two"), mode.accepted("three"), Quit}));
            run.run(server);
            // The run must have reached the failing call.
            EXPECT_GE(storage.calls(fault.step), fault.call) << run.log();
            // "three" was noted before the failing write in the last row: its line is a torn one.
            Script rest = fault.step == Step::Write && fault.call == 3
                              ? joined({mode.accepted("two"), mode.accepted("three")})
                              : mode.accepted("two");
            // Whatever step failed, the second run sends only what had not been noted as accepted.
            runAgain(run, joined({mode.opening(), rest, Quit}));
            EXPECT_TRUE(run.outgoing().empty()) << run.log();
        }
    }
}

}  // namespace
