// Q-RELAY against the TLS of today's providers, natively and under wine: a dovecot that speaks TLS
// 1.3 only, and a server with a self-signed certificate that the user pins by its fingerprint
// (the one certificate tools print) instead of naming an authority.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/E2eSupport.h"
#include "tests/support/servers/MailServers.h"
#include "tests/support/servers/Shell.h"
#include "tests/support/servers/TestCertificates.h"
#include "tests/support/TestHost.h"

namespace {

const std::string Mail = "From: Ann Sender <ann@example.net>\nTo: reader@example.net\nSubject: pinned\n"
                         "Message-ID: <p1@example.net>\n\nOne line.\n";

// A host whose POP3 account fetches from dovecot's implicit-TLS port with these further lines.
std::unique_ptr<TestHost> pop3sHost(const Dovecot& dovecot, const std::string& tlsLines) {
    auto host = std::make_unique<TestHost>(HostKind::Brightwell2);
    host->writeFile("BWAGENT.DEB", "");
    host->writeFile("SPOOL/.keep", "");
    host->removeFile("SPOOL/.keep");
    host->writeFile("MAIN.BFG", "Pop3Server=127.0.0.1\r\nPop3Port=" + std::to_string(dovecot.tlsPort()) +
                                    "\r\nPop3User=ann\r\nPop3Pass=secret\r\nPop3TimeOut=20\r\n"
                                    "Pop3Envelope=reader@example.net\r\nPop3Tls=tls\r\n" + tlsLines);
    return host;
}

std::size_t spoolFiles(const TestHost& host) {
    const auto entries = std::filesystem::directory_iterator(host.pathOf("SPOOL"));
    return static_cast<std::size_t>(std::distance(begin(entries), end(entries)));
}

// The test authority, where the host keeps it: a host path, as the host writes it.
std::string trustedAuthority(TestHost& host) {
    std::ifstream in(TestCertificates::shared().caFile(), std::ios::binary);
    std::ostringstream pem;
    pem << in.rdbuf();
    host.writeFile("CERTS\\CA.PEM", pem.str());
    return "TlsCaFile=CERTS\\CA.PEM\r\n";
}

std::string log(const TestHost& host) { return host.readFile("LOG/TAVO.LOG"); }
bool logged(const TestHost& host, const std::string& text) { return log(host).find(text) != std::string::npos; }

// The certificate's SHA-256 fingerprint as openssl prints it: "AB:CD:...".
std::string opensslFingerprint(ServerCertificate which) {
    std::string output;
    runCapturing("openssl x509 -noout -fingerprint -sha256 -in '" +
                     TestCertificates::shared().certificate(which).string() + "'",
                 output);
    const std::string::size_type equals = output.find('=');
    if (equals == std::string::npos) return "";
    std::string fingerprint = output.substr(equals + 1);
    while (!fingerprint.empty() && std::isspace(static_cast<unsigned char>(fingerprint.back()))) fingerprint.pop_back();
    return fingerprint;
}

class TlsProviders : public testing::TestWithParam<Target> {
protected:
    void SetUp() override {
        SKIP_UNLESS_BUILT(GetParam());
        ASSERT_TRUE(TestCertificates::shared().made()) << TestCertificates::shared().error();
    }
    RunResult run(const TestHost& host) const { return runAgent(host, GetParam(), "MAIN.BFG /NOSMTP /NONEWS"); }
};

// A server that takes nothing older than TLS 1.3: the mail arrives, and the debug log names the version.
TEST_P(TlsProviders, Pop3sToATls13OnlyServerFetchesOverTls13) {
    Dovecot dovecot({"ann:secret"}, ServerOptions{.tls = true, .tls13Only = true});
    ASSERT_TRUE(dovecot.started()) << dovecot.startError();
    dovecot.deliver("ann", Mail);
    auto host = pop3sHost(dovecot, "");
    host->writeFile("MAIN.BFG", host->readFile("MAIN.BFG") + trustedAuthority(*host));
    RunResult result = run(*host);
    EXPECT_EQ(result.exitCode, 0) << log(*host);
    EXPECT_TRUE(logged(*host, "TLS: TLSv1.3, TLS1-3-")) << log(*host);
    EXPECT_EQ(dovecot.messageCount("ann"), 0) << dovecot.log();
    EXPECT_EQ(spoolFiles(*host), 1u) << log(*host);
}

// The self-signed server is taken with its fingerprint pinned, written as openssl prints it or as
// bare lowercase digits beside another; with only another certificate's fingerprint, or none, it is
// refused before the login, its own fingerprint in the log line, and the mail stays on the server.
TEST_P(TlsProviders, APinnedSelfSignedCertificateIsAcceptedAndAWrongPinRefused) {
    Dovecot dovecot({"ann:secret"}, ServerOptions{.tls = true, .certificate = ServerCertificate::SelfSigned});
    ASSERT_TRUE(dovecot.started()) << dovecot.startError();
    const std::string own = opensslFingerprint(ServerCertificate::SelfSigned);
    const std::string other = opensslFingerprint(ServerCertificate::Good);
    ASSERT_EQ(own.size(), 95u) << own;
    std::string bareLowercase = own;
    bareLowercase.erase(std::remove(bareLowercase.begin(), bareLowercase.end(), ':'), bareLowercase.end());
    std::transform(bareLowercase.begin(), bareLowercase.end(), bareLowercase.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    int waiting = 0;   // mails on the server
    struct Row {
        const char* name;
        std::string tlsLines;
        bool fetched;
        std::string logged;
    };
    for (const Row& row : std::vector<Row>{
             {"pinned as openssl prints it", "TlsFingerprint=" + own + "\r\n", true, "TLS: TLSv1.2, "},
             {"pinned bare, beside another", "ExTlsFingerprint=" + other + " " + bareLowercase + "\r\n", true,
              "TLS: TLSv1.2, "},
             {"another certificate pinned", "TlsFingerprint=" + other + "\r\n", false,
              "TLS: the certificate of 127.0.0.1 has the SHA-256 fingerprint " + own +
                  ", which TlsFingerprint= does not name"},
             {"nothing pinned", "", false, "is not signed by a trusted authority (unknown authority)"},
         }) {
        SCOPED_TRACE(row.name);
        dovecot.deliver("ann", Mail);
        ++waiting;
        auto host = pop3sHost(dovecot, row.tlsLines);
        run(*host);
        if (row.fetched) waiting = 0;
        EXPECT_TRUE(logged(*host, row.logged)) << log(*host);
        EXPECT_EQ(dovecot.messageCount("ann"), waiting) << dovecot.log();
        EXPECT_EQ(spoolFiles(*host), row.fetched ? 1u : 0u) << log(*host);
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, TlsProviders, testing::ValuesIn(allTargets()), TargetParamName());

}  // namespace
