// Q-RELAY fetching and sending mail over TLS against the real dovecot and postfix, natively and
// under wine: implicit TLS and the upgrade (STLS, STARTTLS) must give the very bytes a connection in
// the clear gives, on 127.0.0.1 and on ::1, and a certificate that is not to be trusted must stop
// the account before any secret or mail crosses. Server starts are costly (seconds each), so every
// test shares its servers between the rows of its table.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/E2eSupport.h"
#include "tests/support/servers/MailServers.h"
#include "tests/support/servers/TestCertificates.h"
#include "tests/support/TestHost.h"

namespace fs = std::filesystem;

namespace {

// What the debug log shows once a handshake is through.
const std::string TlsDebugLine = "TLS: TLSv1.2, TLS-ECDHE-";
// Where the host keeps the authority it trusts: a host path, as the host writes it.
const std::string CaHostPath = "CERTS\\CA.PEM";

std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A host installation with debug lines in the log, the test authority at CaHostPath and the
// given (empty) spool directories.
std::unique_ptr<TestHost> newHost(std::initializer_list<std::string> directories) {
    auto host = std::make_unique<TestHost>(HostKind::Brightwell2);
    host->writeFile("BWAGENT.DEB", "");
    host->writeFile(CaHostPath, fileText(TestCertificates::shared().caFile()));
    for (const std::string& directory : directories) {
        host->writeFile(directory + "/.keep", "");
        host->removeFile(directory + "/.keep");
    }
    return host;
}

std::vector<std::string> names(const TestHost& host, const std::string& directory) {
    std::vector<std::string> result;
    for (const auto& entry : fs::directory_iterator(host.pathOf(directory)))
        result.push_back(entry.path().filename().string());
    std::sort(result.begin(), result.end());
    return result;
}

std::string log(const TestHost& host) { return host.readFile("LOG/TAVO.LOG"); }
bool logged(const TestHost& host, const std::string& text) { return log(host).find(text) != std::string::npos; }

// A spool file without its time of arrival (the date line after "with POP3;"), which differs
// from run to run.
std::string withoutArrivalTime(std::string text) {
    const std::string mark = "with POP3;\n\t";
    std::string::size_type at = text.find(mark);
    if (at != std::string::npos) {
        at += mark.size();
        text.erase(at, text.find('\n', at) - at);
    }
    return text;
}

bool isIpv6(const std::string& server) { return server.find(':') != std::string::npos; }

// Where two long texts part, for the failure message.
std::string firstDifference(const std::string& text, const std::string& expected) {
    std::size_t at = 0;
    while (at < text.size() && at < expected.size() && text[at] == expected[at]) ++at;
    const std::size_t from = at < 40 ? 0 : at - 40;
    return "at byte " + std::to_string(at) + ": \"" + text.substr(from, 80) + "\" instead of \"" +
           expected.substr(from, 80) + "\"";
}

// Mails that exercise the transfer rather than the protocol: a dot-stuffed line, 8-bit bytes, and
// one larger than many TLS records.
std::vector<std::string> testMails() {
    std::string large;
    for (int i = 0; large.size() < 150000; ++i)
        large += "Line " + std::to_string(i) + " of a long message, long enough to span TLS records.\n";
    return {
        "From: Ann Sender <ann@example.net>\nTo: reader@example.net\nSubject: small\nMessage-ID: <s1@example.net>\n"
        "\nFirst line.\n.a line that starts with a dot\nUmlauts \xE4\xF6\xFC.\n",
        "From: Ann Sender <ann@example.net>\nTo: reader@example.net\nSubject: large\nMessage-ID: <l1@example.net>\n\n" +
            large,
    };
}

class TlsMailEndToEnd : public testing::TestWithParam<Target> {
protected:
    void SetUp() override {
        SKIP_UNLESS_BUILT(GetParam());
        ASSERT_TRUE(TestCertificates::shared().made()) << TestCertificates::shared().error();
    }
    RunResult run(const TestHost& host, const std::string& options) const {
        return runAgent(host, GetParam(), "MAIN.BFG" + options);
    }
};

struct Pop3Row {
    const char* name;
    const char* server;
    bool tlsPort;       // the implicit-TLS port instead of the plain one
    const char* mode;   // Pop3Tls=
    bool secure;        // TLS expected
};

// Every way of fetching gives the spool files of the plain fetch, byte for byte (but for the
// server's name in the Received line), and deletes the mails on the server.
TEST_P(TlsMailEndToEnd, Pop3OverTlsFetchesWhatThePlainConnectionFetches) {
    Dovecot dovecot({"ann:secret"}, ServerOptions{.tls = true, .ipv6 = true});
    ASSERT_TRUE(dovecot.started()) << dovecot.startError();
    const Pop3Row rows[] = {
        {"in the clear", "127.0.0.1", false, "off", false},
        {"implicit TLS", "127.0.0.1", true, "tls", true},
        {"auto upgrades with STLS", "127.0.0.1", false, "auto", true},
        {"starttls", "127.0.0.1", false, "starttls", true},
        {"::1 in the clear", "::1", false, "off", false},
        {"::1 with implicit TLS", "::1", true, "tls", true},
        {"[::1] with STLS", "[::1]", false, "starttls", true},
    };
    std::vector<std::string> reference;   // the plain fetch's spool files
    for (const Pop3Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const std::string& mail : testMails())
            dovecot.deliver("ann", mail);
        const std::size_t serverLogBefore = dovecot.log().size();
        auto host = newHost({"SPOOL"});
        const int port = row.tlsPort ? dovecot.tlsPort() : dovecot.port();
        host->writeFile("MAIN.BFG", "Pop3Server=" + std::string(row.server) + "\r\nPop3Port=" + std::to_string(port) +
                                        "\r\nPop3User=ann\r\nPop3Pass=secret\r\nPop3TimeOut=20\r\n"
                                        "Pop3Envelope=reader@example.net\r\nPop3Tls=" + row.mode +
                                        "\r\nTlsCaFile=" + CaHostPath + "\r\n");

        RunResult result = run(*host, " /NOSMTP /NONEWS");
        EXPECT_EQ(result.exitCode, 0) << log(*host);
        EXPECT_EQ(logged(*host, TlsDebugLine), row.secure) << log(*host);
        EXPECT_EQ(dovecot.messageCount("ann"), 0) << dovecot.log();
        // The server's own view: the login came over TLS (its line says so; the server's own
        // probes of its ports may log handshakes of their own meanwhile), and both mails were deleted.
        EXPECT_TRUE(dovecot.waitForLog("del=2/2", serverLogBefore)) << dovecot.log().substr(serverLogBefore);
        const std::string serverLog = dovecot.log().substr(serverLogBefore);
        const std::string::size_type login = serverLog.find("Login: user=<ann>");
        ASSERT_NE(login, std::string::npos) << serverLog;
        const std::string loginLine = serverLog.substr(login, serverLog.find('\n', login) - login);
        EXPECT_EQ(loginLine.find(", TLS,") != std::string::npos, row.secure) << loginLine;

        std::vector<std::string> spool;
        for (const std::string& name : names(*host, "SPOOL")) {
            std::string text = withoutArrivalTime(host->readFile("SPOOL/" + name));
            // The server is named in the envelope and in the Received line, as configured.
            for (const std::string around : {"HELO %\n", "Received: from % by"}) {
                const std::string::size_type mark = around.find('%');
                const std::string named = around.substr(0, mark) + row.server + around.substr(mark + 1);
                const std::string::size_type at = text.find(named);
                ASSERT_NE(at, std::string::npos) << named << " not in " << text.substr(0, 200);
                text.replace(at + mark, std::string(row.server).size(), "SERVER");
            }
            spool.push_back(text);
        }
        ASSERT_EQ(spool.size(), 2u) << log(*host);
        if (reference.empty())
            reference = spool;
        for (std::size_t i = 0; i < spool.size(); ++i)
            EXPECT_TRUE(spool[i] == reference[i]) << "spool file " << i << " differs from the plain fetch's "
                                                  << firstDifference(spool[i], reference[i]);
    }
}

struct SmtpRow {
    const char* name;
    const char* recipient;  // a mailbox of its own for each row
    const char* server;
    bool tlsPort;
    const char* mode;       // SmtpTls=
    bool login;             // AUTH LOGIN as ann
    bool secure;
};

// Every way of sending delivers the mail byte-identical to the plain send; a login goes over TLS.
TEST_P(TlsMailEndToEnd, SmtpOverTlsDeliversWhatThePlainConnectionDelivers) {
    const std::vector<std::string> recipients = {"r0", "r1", "r2", "r3", "r4", "r5", "r6"};
    std::vector<std::string> users = {"ann:ann-pw"};
    for (const std::string& recipient : recipients)
        users.push_back(recipient + ":secret");
    Dovecot dovecot(users);
    ASSERT_TRUE(dovecot.started()) << dovecot.startError();
    Postfix postfix(dovecot, ServerOptions{.tls = true, .ipv6 = true});
    ASSERT_TRUE(postfix.started()) << postfix.startError();
    const SmtpRow rows[] = {
        {"in the clear", "r0", "127.0.0.1", false, "off", false, false},
        {"auto upgrades with STARTTLS, then logs in", "r1", "127.0.0.1", false, "auto", true, true},
        {"starttls without a login", "r2", "127.0.0.1", false, "starttls", false, true},
        {"implicit TLS, then logs in", "r3", "127.0.0.1", true, "tls", true, true},
        {"::1 in the clear", "r4", "::1", false, "off", false, false},
        {"::1 with STARTTLS", "r5", "::1", false, "starttls", true, true},
        {"[::1] with implicit TLS", "r6", "[::1]", true, "tls", false, true},
    };
    // The plain send's mail from the host's header on, one for each address family (the client
    // line names the local address).
    std::string reference[2];
    for (const SmtpRow& row : rows) {
        SCOPED_TRACE(row.name);
        auto host = newHost({"OUT", "IN"});
        host->writeFile("OUT/M0001.OUT",
                        "HELO ann.example.net\nMAIL FROM:<ann@example.net>\nRCPT TO:<" + std::string(row.recipient) +
                            "@example.test>\nDATA\nFrom: Ann Sender <ann@example.net>\nTo: reader@example.test\n"
                            "Subject: over TLS\nDate: 12 Dec 2026 10:00:00\nMessage-ID: <t1@ann.example.net>\n"
                            "X-Mailer: BW2 2.10\n\nFirst line.\n..a dot-stuffed line\nUmlauts \xE4\xF6\xFC.\n--\n"
                            "end\n.\nQUIT\n");
        const int port = row.tlsPort ? postfix.tlsPort() : postfix.port();
        std::string configuration = "SmtpServer=" + std::string(row.server) + "\r\nSmtpPort=" + std::to_string(port) +
                                    "\r\nSmtpSpool=OUT\r\nSmtpTimeOut=20\r\nPop3Spool=IN\r\nSmtpTls=" + row.mode +
                                    "\r\nTlsCaFile=" + CaHostPath + "\r\n";
        configuration += row.login ? "SmtpAuth=LOGIN\r\nSmtpUser=ann\r\nSmtpPass=ann-pw\r\n" : "SmtpAuth=N\r\n";
        host->writeFile("MAIN.BFG", configuration);
        const std::size_t serverLogBefore = postfix.log().size();

        RunResult result = run(*host, " /NOPOP3 /NONEWS");
        EXPECT_EQ(result.exitCode, 0) << log(*host);
        EXPECT_TRUE(names(*host, "OUT").empty()) << log(*host);
        EXPECT_EQ(logged(*host, TlsDebugLine), row.secure) << log(*host);
        ASSERT_TRUE(waitForMessages(dovecot, row.recipient, 1)) << postfix.log().substr(serverLogBefore);
        // The session's last line (only the agent says QUIT; the server's probes of its ports do not).
        EXPECT_TRUE(postfix.waitForLog(" quit=1 commands=", serverLogBefore)) << postfix.log().substr(serverLogBefore);
        const std::string serverLog = postfix.log().substr(serverLogBefore);
        EXPECT_EQ(serverLog.find("TLS connection established from") != std::string::npos, row.secure) << serverLog;
        // An upgrade greets again once TLS is up, since what the server offers may change with it.
        const bool upgraded = row.secure && !row.tlsPort;
        EXPECT_EQ(serverLog.find(" ehlo=2 starttls=1 ") != std::string::npos, upgraded) << serverLog;
        if (row.login) {
            EXPECT_NE(serverLog.find("sasl_method=LOGIN, sasl_username=ann"), std::string::npos) << serverLog;
        }

        const std::string delivered = dovecot.messages(row.recipient).at(0);
        std::string::size_type header = delivered.find("\nFrom: Ann Sender");
        ASSERT_NE(header, std::string::npos) << delivered;
        const std::string mail = delivered.substr(header + 1);
        EXPECT_NE(mail.find("\n\nFirst line.\n.a dot-stuffed line\nUmlauts \xE4\xF6\xFC.\n-- \nend\n"), std::string::npos)
            << mail;
        std::string& plain = reference[isIpv6(row.server)];
        if (plain.empty())
            plain = mail;
        EXPECT_EQ(mail, plain);
    }
}

struct RefusalRow {
    const char* name;
    ServerCertificate certificate;  // of a TLS dovecot; ignored for a plain one
    bool plainServer;               // a dovecot without TLS
    bool tlsPort;
    const char* mode;               // Pop3Tls=
    const char* logLine;
};

// A certificate that is not to be trusted, and "starttls" against a server without STLS, fail the
// account like a refused login: its own line in the log, exit code 1, no login, nothing fetched,
// nothing deleted.
TEST_P(TlsMailEndToEnd, Pop3RefusesUntrustedCertificatesAndAMissingStls) {
    const RefusalRow rows[] = {
        {"unknown authority, implicit TLS", ServerCertificate::UnknownAuthority, false, true, "tls",
         "TLS: the certificate of 127.0.0.1 is not signed by a trusted authority (unknown authority); "},
        {"wrong name, auto with STLS", ServerCertificate::WrongName, false, false, "auto",
         "TLS: the certificate of 127.0.0.1 is made out for another name (name mismatch); "},
        {"expired, starttls", ServerCertificate::Expired, false, false, "starttls",
         "TLS: the certificate of 127.0.0.1 has expired; "},
        {"starttls without STLS offered", ServerCertificate::Good, true, false, "starttls",
         "TLS: 127.0.0.1 does not offer STLS; "},
    };
    for (const RefusalRow& row : rows) {
        SCOPED_TRACE(row.name);
        Dovecot dovecot({"ann:secret"}, ServerOptions{.tls = !row.plainServer, .certificate = row.certificate});
        ASSERT_TRUE(dovecot.started()) << dovecot.startError();
        dovecot.deliver("ann", testMails().at(0));
        auto host = newHost({"SPOOL"});
        const int port = row.tlsPort ? dovecot.tlsPort() : dovecot.port();
        host->writeFile("MAIN.BFG", "Pop3Server=127.0.0.1\r\nPop3Port=" + std::to_string(port) +
                                        "\r\nPop3User=ann\r\nPop3Pass=secret\r\nPop3TimeOut=20\r\n"
                                        "Pop3Envelope=reader@example.net\r\nPop3Tls=" + row.mode +
                                        "\r\nTlsCaFile=" + CaHostPath + "\r\n");

        RunResult result = run(*host, " /NOSMTP /NONEWS");
        EXPECT_EQ(result.exitCode, 1) << log(*host);
        EXPECT_TRUE(logged(*host, row.logLine)) << log(*host);
        EXPECT_FALSE(logged(*host, "POP3 Authentication established")) << log(*host);
        EXPECT_FALSE(logged(*host, TlsDebugLine)) << log(*host);
        EXPECT_TRUE(names(*host, "SPOOL").empty());
        EXPECT_EQ(dovecot.messageCount("ann"), 1);
        EXPECT_EQ(dovecot.log().find("Login: user=<ann>"), std::string::npos) << dovecot.log();
    }
}

// The same for sending: no login, no mail, the spool file kept.
TEST_P(TlsMailEndToEnd, SmtpRefusesAnUntrustedCertificate) {
    const ServerOptions options{.tls = true, .certificate = ServerCertificate::UnknownAuthority};
    Dovecot dovecot({"reader:secret", "ann:ann-pw"}, options);
    ASSERT_TRUE(dovecot.started()) << dovecot.startError();
    Postfix postfix(dovecot, options);
    ASSERT_TRUE(postfix.started()) << postfix.startError();
    for (const bool implicit : {false, true}) {
        SCOPED_TRACE(implicit ? "implicit TLS" : "STARTTLS");
        auto host = newHost({"OUT", "IN"});
        const std::string batch = "HELO ann.example.net\nMAIL FROM:<ann@example.net>\nRCPT TO:<reader@example.test>\n"
                                  "DATA\nFrom: Ann Sender <ann@example.net>\nSubject: stays\n\nHello.\n.\nQUIT\n";
        host->writeFile("OUT/M0001.OUT", batch);
        host->writeFile("MAIN.BFG", "SmtpServer=127.0.0.1\r\nSmtpPort=" +
                                        std::to_string(implicit ? postfix.tlsPort() : postfix.port()) +
                                        "\r\nSmtpSpool=OUT\r\nSmtpTimeOut=20\r\nPop3Spool=IN\r\nSmtpTls=" +
                                        (implicit ? "tls" : "auto") + "\r\nTlsCaFile=" + CaHostPath +
                                        "\r\nSmtpAuth=LOGIN\r\nSmtpUser=ann\r\nSmtpPass=ann-pw\r\n");
        const std::size_t serverLogBefore = postfix.log().size();

        RunResult result = run(*host, " /NOPOP3 /NONEWS");
        EXPECT_EQ(result.exitCode, 1) << log(*host);
        EXPECT_TRUE(logged(*host, "TLS: the certificate of 127.0.0.1 is not signed by a trusted authority (unknown "
                                  "authority); "))
            << log(*host);
        EXPECT_EQ(names(*host, "OUT"), std::vector<std::string>{"M0001.OUT"});
        EXPECT_EQ(host->readFile("OUT/M0001.OUT"), batch);
        // The server saw the handshake end with the client's alert, then the session's end (its own
        // probes of its ports at start-up may still be logged meanwhile: they are before the alert).
        ASSERT_TRUE(postfix.waitForLog("alert unknown ca", serverLogBefore)) << postfix.log();
        const std::size_t alert = postfix.log().find("alert unknown ca", serverLogBefore);
        ASSERT_TRUE(postfix.waitForLog(" disconnect from ", alert)) << postfix.log();
        const std::string serverLog = postfix.log().substr(serverLogBefore);
        EXPECT_EQ(serverLog.find("sasl_method="), std::string::npos) << serverLog;
        EXPECT_EQ(serverLog.find("mail="), std::string::npos) << serverLog;
        EXPECT_EQ(dovecot.messageCount("reader"), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, TlsMailEndToEnd, testing::ValuesIn(allTargets()), TargetParamName());

}  // namespace
