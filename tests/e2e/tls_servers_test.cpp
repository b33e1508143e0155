// The private servers' TLS listeners answer with the certificate they were started with and carry
// on the dialogue after the handshake, on 127.0.0.1 and on ::1. A broken server set-up fails here
// and not as a puzzling client failure in the protocol tests. The client is openssl s_client,
// trusting nothing but the test authority.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/support/servers/InnServer.h"
#include "tests/support/servers/MailServers.h"
#include "tests/support/servers/Shell.h"
#include "tests/support/servers/TestCertificates.h"

namespace {

struct Handshake {
    int verifyCode = -1;  // openssl's verify result; 0 when the certificate is trusted for the address
                          // (and also when no handshake happened: see "no peer certificate available")
    std::string transcript;
};

// Connects to host:port (upgrading first with STARTTLS of `upgrade` when it is not empty), checks the
// certificate against ca.pem and the address, and sends QUIT once TLS is up.
Handshake connectWithTls(const std::string& host, int port, const std::string& upgrade) {
    const TestCertificates& certificates = TestCertificates::shared();
    std::string command = "printf 'QUIT\\r\\n' | timeout 20 openssl s_client -ign_eof -connect '[" + host + "]:" +
                          std::to_string(port) + "' -CAfile " + shellQuoted(certificates.caFile().string()) +
                          " -verify_ip " + host;
    if (!upgrade.empty())
        command += " -starttls " + upgrade;
    Handshake handshake;
    runCapturing(command, handshake.transcript);
    std::smatch match;
    if (std::regex_search(handshake.transcript, match, std::regex("Verify return code: ([0-9]+)")))
        handshake.verifyCode = std::stoi(match[1]);
    return handshake;
}

struct Listener {
    std::string name;
    int port;
    std::string upgrade;    // empty: TLS from the first byte
    std::string quitReply;  // the server's answer to QUIT, which it can only give over TLS
};

TEST(TlsServers, EveryListenerShowsTheGoodCertificateOnBothAddresses) {
    ASSERT_TRUE(TestCertificates::shared().made()) << TestCertificates::shared().error();
    const ServerOptions options{.tls = true, .certificate = ServerCertificate::Good, .ipv6 = true};
    Dovecot dovecot({"ann:secret"}, options);
    ASSERT_TRUE(dovecot.started()) << dovecot.startError();
    Postfix postfix(dovecot, options);
    ASSERT_TRUE(postfix.started()) << postfix.startError();
    InnServer inn({"ann:secret"}, options);
    ASSERT_TRUE(inn.started()) << inn.startError();

    const Listener listeners[] = {
        {"POP3 STLS", dovecot.port(), "pop3", "+OK Logging out"},
        {"POP3 implicit TLS", dovecot.tlsPort(), "", "+OK Logging out"},
        {"SMTP STARTTLS", postfix.port(), "smtp", "221 2.0.0 Bye"},
        {"SMTP implicit TLS", postfix.tlsPort(), "", "221 2.0.0 Bye"},
        {"NNTP STARTTLS", inn.port(), "nntp", "205 "},
        {"NNTP STARTTLS, AUTHINFO required", inn.authPort(), "nntp", "205 "},
        {"NNTP implicit TLS", inn.tlsPort(), "", "205 "},
    };
    for (const char* host : {"127.0.0.1", "::1"}) {
        for (const Listener& listener : listeners) {
            SCOPED_TRACE(listener.name + " on " + host + " port " + std::to_string(listener.port));
            Handshake handshake = connectWithTls(host, listener.port, listener.upgrade);
            EXPECT_EQ(handshake.verifyCode, 0) << handshake.transcript;
            EXPECT_NE(handshake.transcript.find(listener.quitReply), std::string::npos) << handshake.transcript;
        }
    }
}

TEST(TlsServers, EachFaultyCertificateFailsVerificationForItsOwnReason) {
    ASSERT_TRUE(TestCertificates::shared().made()) << TestCertificates::shared().error();
    const struct {
        ServerCertificate certificate;
        int verifyCode;      // openssl's final X509_V_ERR_* number
        const char* reason;  // the first error openssl names
    } cases[] = {
        {ServerCertificate::UnknownAuthority, 21, "unable to get local issuer certificate"},
        {ServerCertificate::WrongName, 64, "IP address mismatch"},
        {ServerCertificate::Expired, 10, "certificate has expired"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.reason);
        Dovecot dovecot({"ann:secret"}, ServerOptions{.tls = true, .certificate = row.certificate});
        ASSERT_TRUE(dovecot.started()) << dovecot.startError();
        for (const std::string& upgrade : {std::string(), std::string("pop3")}) {
            Handshake handshake =
                connectWithTls("127.0.0.1", upgrade.empty() ? dovecot.tlsPort() : dovecot.port(), upgrade);
            EXPECT_EQ(handshake.verifyCode, row.verifyCode) << handshake.transcript;
            EXPECT_NE(handshake.transcript.find(row.reason), std::string::npos) << handshake.transcript;
        }
    }
}

}  // namespace
