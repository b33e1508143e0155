// TLS on the server dialogue against the scripted server speaking TLS with throw-away
// certificates: what is accepted, each refusal with its own reason and nothing said in the clear
// afterwards, pinned certificates, servers that refuse our TLS versions, the upgrade after a
// greeting, and breaks in the middle of a record. Also the choice the TLS keys make and the IP
// literals the certificate check compares.
#include <gtest/gtest.h>

#include <mbedtls/sha256.h>
#include <mbedtls/x509_crt.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/AgentState.h"
#include "net/IpAddress.h"
#include "core/LogFiles.h"
#include "net/ServerDialogue.h"
#include "core/TlsSettings.h"
#include "platform/AddressText.h"
#include "tests/support/EmbeddedCertificates.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/TestHost.h"

namespace {

using namespace script;
namespace certificates = embedded_certificates;

// Large enough that only the deliberate stalls in the scripts end in a time-out; the handshake
// time-out case passes its own 300 ms instead.
constexpr int GenerousTimeoutMs = 10000;

// Compares the first three characters; a shorter line gives a shorter substring and is simply not
// positive.
bool positive(std::string_view line) { return line.substr(0, 3) == "+OK"; }

// With implicit set, the server speaks TLS from the first byte; without it, the server starts in
// the clear and switches at the startTls() step of its script.
ScriptedServerOptions tlsServer(const char* certificate, const char* key, bool implicit) {
    ScriptedServerOptions options;
    options.tlsCertificatePem = certificate;
    options.tlsKeyPem = key;
    options.implicitTls = implicit;
    return options;
}

// The SHA-256 fingerprint of a certificate in PEM, as a server sends it (DER).
CertificateFingerprint fingerprintOf(const char* pem) {
    // The length passed includes the terminating null, because mbedtls parses PEM input only when
    // the null is counted. The hash is taken over certificate.raw, the DER bytes a server sends,
    // and the final 0 selects SHA-256 rather than SHA-224. EXPECT rather than ASSERT lets the
    // function still return; a failed parse gives a zeroed fingerprint.
    mbedtls_x509_crt certificate;
    mbedtls_x509_crt_init(&certificate);
    CertificateFingerprint fingerprint{};
    const std::string text(pem);
    EXPECT_EQ(mbedtls_x509_crt_parse(&certificate, reinterpret_cast<const unsigned char*>(text.c_str()), text.size() + 1), 0);
    EXPECT_EQ(mbedtls_sha256(certificate.raw.p, certificate.raw.len, fingerprint.data(), 0), 0);
    mbedtls_x509_crt_free(&certificate);
    return fingerprint;
}

// One agent with a log, and the test authority in a TlsCaFile= of its host.
class TlsRun {
public:
    // Each run turns on debug logging, opens the agent log on its own host, and writes the test
    // authority to CA.PEM. settings starts as implicit TLS with no pins and with that file as its
    // CA file; cases change these before setTls.
    TlsRun() {
        agent.log.debugMode = true;
        openLogFile(agent, LogFileRole::Agent, host.pathOf("TAVO.LOG"));
        host.writeFile("CA.PEM", certificates::caPem);
        settings.caFile = host.pathOf("CA.PEM");
    }
    // The log is closed when the run ends, after every dialogue declared inside the case has gone.
    ~TlsRun() { closeLogFiles(agent); }
    std::string log() const { return host.readFile("TAVO.LOG"); }
    bool logged(const std::string& text) const { return log().find(text) != std::string::npos; }
    // Returns a new WorkerStatus for the first news slot on each call; the checks read it after
    // the dialogue has acted and see what the dialogue set on that slot, such as being secure or
    // failed.
    WorkerStatus status() { return slotWorkerStatus(agent, FirstNewsSlot); }
    // The TLS settings, the connection to 127.0.0.1 and the greeting, as most cases begin.
    testing::AssertionResult greeted(ServerDialogue& dialogue, int port) {
        // readStatusLine runs only when open succeeded; either failure returns the dialogue's
        // failure text together with the whole log.
        dialogue.setTls(settings, 995);
        std::string greeting;
        if (!dialogue.open("127.0.0.1", port, GenerousTimeoutMs) || !dialogue.readStatusLine(greeting))
            return testing::AssertionFailure() << dialogueFailureText(dialogue.failure()) << "\n" << log();
        return testing::AssertionSuccess();
    }

    TestHost host;
    AgentState agent;
    TlsSettings settings{TlsMode::Implicit, {}};
};

// Mode names are matched without regard to case, and "yes" is not a mode. readTlsSettings takes
// CRLF-separated key lines: the named key gives the mode, ExTlsCaFile= gives the CA file, a
// missing key means auto, and a value it cannot read also means auto and fills the complaint.
TEST(TlsSettings, KeysChooseTheWayAndTheirWellKnownPort) {
    EXPECT_EQ(parseTlsMode("AUTO"), TlsMode::Auto);
    EXPECT_EQ(parseTlsMode("off"), TlsMode::Off);
    EXPECT_EQ(parseTlsMode("StartTLS"), TlsMode::StartTls);
    EXPECT_EQ(parseTlsMode("tls"), TlsMode::Implicit);
    EXPECT_EQ(parseTlsMode("yes"), std::nullopt);

    std::string complaint;
    TlsSettings read = readTlsSettings("Pop3Tls=starttls\r\nExTlsCaFile=C:\\CERTS\\MY.PEM\r\n", keys::Pop3Tls, &complaint);
    EXPECT_EQ(read.mode, TlsMode::StartTls);
    EXPECT_EQ(read.caFile, "C:\\CERTS\\MY.PEM");
    EXPECT_EQ(complaint, "");
    EXPECT_EQ(readTlsSettings("SmtpServer=x\r\n", keys::SmtpTls).mode, TlsMode::Auto) << "a missing key is auto";
    read = readTlsSettings("NntpTls=yes\r\n", keys::NntpTls, &complaint);
    EXPECT_EQ(read.mode, TlsMode::Auto);
    EXPECT_EQ(complaint, "NntpTls=yes is not auto, off, starttls or tls: auto is used");

    struct Case {
        TlsMode mode;
        int port;
        bool implicit, upgradeWhenOffered, upgradeWhenNotOffered;
    };
    // Implicit mode always means implicit TLS, and auto means it only on the well-known port (995
    // but not 110); off never does. StartTls asks for the upgrade even when the server does not
    // offer it, auto only when it is offered, and off and implicit never ask.
    for (const Case& c : std::vector<Case>{{TlsMode::Auto, 995, true, true, false},
                                           {TlsMode::Auto, 110, false, true, false},
                                           {TlsMode::Off, 995, false, false, false},
                                           {TlsMode::StartTls, 995, false, true, true},
                                           {TlsMode::Implicit, 110, true, false, false}}) {
        TlsSettings settings{c.mode, {}};
        // The mode is traced as a number because the enum has no stream output.
        SCOPED_TRACE(static_cast<int>(c.mode));
        EXPECT_EQ(implicitTls(settings, c.port, 995), c.implicit);
        EXPECT_EQ(upgradeWanted(settings, true), c.upgradeWhenOffered);
        EXPECT_EQ(upgradeWanted(settings, false), c.upgradeWhenNotOffered);
    }
}

// An IPv4 literal gives 4 bytes and an IPv6 literal gives 16, including an embedded IPv4 tail;
// host names and malformed text give nothing: too few parts, a part over 255, a leading zero, two
// "::", nine groups, five hex digits in a group, or a non-hex digit.
TEST(IpAddress, LiteralsGiveTheirBytesAndNamesNothing) {
    struct Case {
        std::string text;
        std::optional<std::string> bytes;
    };
    // The bytes are built with counted constructors and concatenation, because a literal holding
    // zeros read as a plain const char* would end at the first zero.
    const std::string loopback6 = std::string(15, '\0') + "\x01";
    for (const Case& c : std::vector<Case>{
             {"127.0.0.1", std::string("\x7f\x00\x00\x01", 4)},
             {"::1", loopback6},
             {"0:0:0:0:0:0:0:1", loopback6},
             {"::ffff:10.0.0.5", std::string(10, '\0') + std::string("\xff\xff\x0a\x00\x00\x05", 6)},
             {"2001:DB8::", std::string("\x20\x01\x0d\xb8", 4) + std::string(12, '\0')},
             {"localhost", std::nullopt},
             {"1.2.3", std::nullopt},
             {"1.2.3.256", std::nullopt},
             {"01.2.3.4", std::nullopt},
             {"1::2::3", std::nullopt},
             {"1:2:3:4:5:6:7:8:9", std::nullopt},
             {"12345::", std::nullopt},
             {"::g", std::nullopt},
         }) {
        EXPECT_EQ(ipAddressBytes(c.text), c.bytes) << c.text;
    }
    // Brackets are stripped only where present; a host name passes through unchanged.
    EXPECT_EQ(platform::withoutAddressBrackets("[::1]"), "::1");
    EXPECT_EQ(platform::withoutAddressBrackets("pop.example.net"), "pop.example.net");
}

// Implicit TLS to a name and to an address the certificate lists: the dialogue runs as in the
// clear, long lines and all, and the debug log names version and cipher.
TEST(TlsDialogue, ACertificateOfATrustedAuthorityForTheServerIsAccepted) {
    // 150000 characters is under the 200000 limit given to nextLine below, so the long line must
    // arrive whole across several TLS records.
    const std::string longLine(150000, 'x');
    // The certificate must pass the check both by name and by address literal.
    for (const std::string host : {"localhost", "127.0.0.1"}) {
        SCOPED_TRACE(host);
        TlsRun run;
        ScriptedServer server({sendLine("+OK ready"), expect("LIST"), sendLine("+OK"),
                               sendRaw("short\r\n" + longLine + "\r\n.\r\n")},
                              tlsServer(certificates::serverPem, certificates::serverKey, true));
        ServerDialogue dialogue(run.agent, run.status());
        dialogue.setTls(run.settings, 995);
        ASSERT_TRUE(dialogue.open(host, server.port(), GenerousTimeoutMs)) << run.log();
        EXPECT_TRUE(dialogue.secure());
        EXPECT_TRUE(run.status().isSecure());
        std::string reply;
        ASSERT_TRUE(dialogue.readStatusLine(reply));
        EXPECT_EQ(reply, "+OK ready");
        ASSERT_TRUE(dialogue.ask("LIST", reply, positive));
        std::vector<std::string> lines;
        std::string line;
        while (dialogue.nextLine(line, 200000)) lines.push_back(line);
        // The answer ends with the "." line, so it counts as complete.
        EXPECT_TRUE(dialogue.answerComplete());
        EXPECT_EQ(lines, (std::vector<std::string>{"short", longLine}));
        dialogue.close();
        // Closing the dialogue clears the secure mark on the worker's status.
        EXPECT_FALSE(run.status().isSecure());
        // The server finishes without failures only if it received the LIST it expects.
        EXPECT_TRUE(server.waitFinished());
        EXPECT_EQ(server.failures(), std::vector<std::string>{});
        EXPECT_TRUE(run.logged("TLS connection to " + host)) << run.log();
        // Only the start of the cipher name is checked, together with the version.
        EXPECT_TRUE(run.logged("TLS: TLSv1.3, TLS1-3-")) << run.log();
    }
}

// Each refusal says why in one line and in the status text, marks the worker failed, and ends
// the connection before a single byte of the dialogue went out.
TEST(TlsDialogue, EachRefusedCertificateIsReportedWithItsReasonAndNothingIsSent) {
    struct Case {
        const char* name;
        const char* certificate;
        const char* key;
        bool withCaFile;
        std::string caFile;
        std::string logged;
        std::string status;
    };
    for (const Case& c : std::vector<Case>{
             {"unknown authority", certificates::unknownPem, certificates::unknownKey, true, "",
              "is not signed by a trusted authority (unknown authority)", "TLS: unknown authority"},
             {"authority not configured", certificates::serverPem, certificates::serverKey, false, "",
              "is not signed by a trusted authority (unknown authority)", "TLS: unknown authority"},
             {"name mismatch", certificates::wrongnamePem, certificates::wrongnameKey, true, "",
              "is made out for another name (name mismatch)", "TLS: name mismatch"},
             {"expired", certificates::expiredPem, certificates::expiredKey, true, "", "has expired",
              "TLS: certificate expired"},
             {"CA file missing", certificates::serverPem, certificates::serverKey, true, "NO-SUCH.PEM",
              "cannot be read or holds no certificate", "TLS: TlsCaFile unreadable"},
         }) {
        // Each refusal is tried by address and by name, so the reason must be the same whichever
        // of the two was checked.
        for (const std::string host : {"127.0.0.1", "localhost"}) {
            SCOPED_TRACE(std::string(c.name) + " to " + host);
            TlsRun run;
            // Without a CA file, even the certificate of the test authority has no trusted signer.
            if (!c.withCaFile) run.settings.caFile.clear();
            // The CA file is pointed at a name that was never written on the host.
            if (!c.caFile.empty()) run.settings.caFile = run.host.pathOf(c.caFile);
            ScriptedServer server({sendLine("+OK ready"), expect("USER ann")}, tlsServer(c.certificate, c.key, true));
            ServerDialogue dialogue(run.agent, run.status());
            dialogue.setTls(run.settings, 995);
            EXPECT_FALSE(dialogue.open(host, server.port(), GenerousTimeoutMs));
            EXPECT_EQ(dialogue.failure(), DialogueFailure::TlsRefused);
            EXPECT_FALSE(dialogue.isOpen()) << "never on in the clear";
            EXPECT_EQ(run.status().info(), c.status);
            EXPECT_TRUE(run.status().hasFailed());
            // The dialogue is closed, so a send fails, and the server's expected "USER ann" never
            // comes; its received list stays empty.
            EXPECT_FALSE(dialogue.send("USER ann"));
            EXPECT_TRUE(run.logged(c.logged)) << run.log();
            // The return value is ignored: the server's script cannot finish, since the line it
            // expects never arrives.
            server.waitFinished();
            EXPECT_EQ(server.received(), std::vector<std::string>{});
        }
    }
}

// With fingerprints pinned, the server's own certificate decides alone: one of them is accepted
// whoever signed it and whatever names it holds, any other is refused with its fingerprint named,
// even one a trusted authority signed.
TEST(TlsDialogue, APinnedCertificateIsAcceptedWhateverSignedItAndAnyOtherIsRefused) {
    struct Case {
        const char* name;
        const char* certificate;
        const char* key;
        std::vector<const char*> pinned;
        bool accepted;
    };
    for (const Case& c : std::vector<Case>{
             {"self-signed, pinned", certificates::selfsignedPem, certificates::selfsignedKey,
              {certificates::selfsignedPem}, true},
             {"self-signed, among several pins", certificates::selfsignedPem, certificates::selfsignedKey,
              {certificates::serverPem, certificates::selfsignedPem}, true},
             {"made out for another name, pinned", certificates::wrongnamePem, certificates::wrongnameKey,
              {certificates::wrongnamePem}, true},
             {"signed by a trusted authority, another pinned", certificates::serverPem, certificates::serverKey,
              {certificates::selfsignedPem}, false},
             {"self-signed, another pinned", certificates::selfsignedPem, certificates::selfsignedKey,
              {certificates::unknownPem, certificates::serverPem}, false},
         }) {
        for (const std::string host : {"127.0.0.1", "localhost"}) {
            SCOPED_TRACE(std::string(c.name) + " to " + host);
            TlsRun run;
            // Pins are the SHA-256 of each listed certificate, taken the same way the dialogue
            // takes them from the server.
            for (const char* pem : c.pinned) run.settings.fingerprints.push_back(fingerprintOf(pem));
            ScriptedServer server({sendLine("+OK ready")}, tlsServer(c.certificate, c.key, true));
            ServerDialogue dialogue(run.agent, run.status());
            dialogue.setTls(run.settings, 995);
            // When the pin does not match, the log line names the server certificate's own
            // fingerprint as fingerprintText shows it.
            ASSERT_EQ(dialogue.open(host, server.port(), GenerousTimeoutMs), c.accepted) << run.log();
            if (c.accepted) {
                std::string greeting;
                EXPECT_TRUE(dialogue.readStatusLine(greeting));
                EXPECT_EQ(greeting, "+OK ready");
                EXPECT_TRUE(dialogue.secure());
                dialogue.close();
            } else {
                EXPECT_EQ(dialogue.failure(), DialogueFailure::TlsRefused);
                EXPECT_EQ(run.status().info(), "TLS: fingerprint mismatch");
                EXPECT_TRUE(run.logged("TLS: the certificate of " + host + " has the SHA-256 fingerprint "
                                       + fingerprintText(fingerprintOf(c.certificate))
                                       + ", which TlsFingerprint= does not name (fingerprint mismatch)"))
                    << run.log();
            }
            // Waits for the server thread in both outcomes, so it has ended before the next case
            // starts.
            server.waitFinished();
        }
    }
}

// A server that answers the first message of the handshake with a refusal of the versions we
// offer, or with an older version, is named for what it wants; other refusals keep their own line.
TEST(TlsDialogue, AServerThatRefusesOurVersionsOrWantsAnOlderOneIsNamedSo) {
    // Builds a raw alert record ending in the given description byte; the server sends it, or the
    // ServerHello below, instead of a real handshake reply, and each case pairs it with the name
    // and reason it expects.
    const auto alert = [](char description) { return std::string("\x15\x03\x03\x00\x02\x02", 6) + description; };
    // A ServerHello of TLS 1.0: version 3.1, a random, no session, ECDHE-ECDSA-AES128-GCM, no compression.
    const std::string tls10Hello = std::string("\x16\x03\x01\x00\x2a\x02\x00\x00\x26\x03\x01", 11)
                                   + std::string(32, 'r') + std::string("\x00\xc0\x2b\x00", 4);
    struct Case {
        const char* name;
        std::string answer;
        std::string logged;
        std::string status;
    };
    for (const Case& c : std::vector<Case>{
             {"protocol version alert", alert(70),
              "failed: the server refuses TLS 1.2 and 1.3, the versions this program speaks (protocol version alert)",
              "TLS: version refused"},
             {"TLS 1.0 only", tls10Hello,
              "failed: the server wants a TLS version older than 1.2, which this program does not speak",
              "TLS: version refused"},
             {"handshake failure alert", alert(40),
              "failed: the server accepts none of the ciphers and key exchanges this program offers", "TLS: handshake failed"},
             {"another alert", alert(80), "failed: the server refused it with alert 80", "TLS: handshake failed"},
         }) {
        SCOPED_TRACE(c.name);
        TlsRun run;
        // The server stays until the client has read its answer and gone.
        ScriptedServer server({sendRaw(c.answer), stall(2000)});
        ServerDialogue dialogue(run.agent, run.status());
        dialogue.setTls(run.settings, 995);
        // The handshake never completes, so open fails with TlsRefused, and the reason goes both
        // to the log line and to the status text.
        EXPECT_FALSE(dialogue.open("127.0.0.1", server.port(), GenerousTimeoutMs));
        EXPECT_EQ(dialogue.failure(), DialogueFailure::TlsRefused);
        EXPECT_EQ(run.status().info(), c.status);
        EXPECT_TRUE(run.logged("TLS: handshake with 127.0.0.1 " + c.logged)) << run.log();
    }
}

// STLS after a greeting in the clear; the upgrade refused where the server does not offer it or
// says no; bytes sent ahead of the handshake (they came unprotected) refused as well.
TEST(TlsDialogue, TheUpgradeAfterTheGreetingAndItsRefusals) {
    {
        // StartTls mode against a server that starts in the clear; greeted still passes port 995
        // as the well-known port, but StartTls means no implicit TLS is used.
        TlsRun run;
        run.settings.mode = TlsMode::StartTls;
        ScriptedServer server({sendLine("+OK plain"), expect("STLS"), sendLine("+OK go ahead"), startTls(),
                               expect("STAT"), sendLine("+OK 0 0")},
                              tlsServer(certificates::serverPem, certificates::serverKey, false));
        ServerDialogue dialogue(run.agent, run.status());
        ASSERT_TRUE(run.greeted(dialogue, server.port()));
        std::string reply;
        EXPECT_FALSE(dialogue.secure());
        // StartTls wants the upgrade when it is offered; after a successful upgrade it is no
        // longer wanted.
        ASSERT_TRUE(dialogue.upgradeWanted(true));
        ASSERT_TRUE(dialogue.upgrade("STLS", true, positive)) << run.log();
        EXPECT_TRUE(dialogue.secure());
        EXPECT_FALSE(dialogue.upgradeWanted(true)) << "once is enough";
        ASSERT_TRUE(dialogue.ask("STAT", reply, positive));
        EXPECT_EQ(reply, "+OK 0 0");
        dialogue.close();
        EXPECT_TRUE(server.waitFinished());
        EXPECT_EQ(server.failures(), std::vector<std::string>{});
    }
    struct Refusal {
        const char* name;
        Script script;
        bool offered;
        std::string logged;
        std::string status;
    };
    // The first row offers no STLS and its script ends with the greeting; the second row has the
    // server answer with an error; in the third, one write carries an extra line after the
    // go-ahead, so unprotected bytes are waiting before the handshake starts.
    for (const Refusal& c : std::vector<Refusal>{
             {"not offered", {sendLine("+OK plain")}, false, "does not offer STLS", "TLS: not offered"},
             {"refused", {sendLine("+OK plain"), expect("STLS"), sendLine("-ERR not today")}, true,
              "refused STLS: -ERR not today", "TLS: upgrade refused"},
             {"bytes ahead", {sendLine("+OK plain"), expect("STLS"), sendLine("+OK go ahead\r\n+OK injected")}, true,
              "sent data ahead of the handshake", "TLS: handshake failed"},
         }) {
        SCOPED_TRACE(c.name);
        TlsRun run;
        run.settings.mode = TlsMode::StartTls;
        ScriptedServer server(c.script, tlsServer(certificates::serverPem, certificates::serverKey, false));
        ServerDialogue dialogue(run.agent, run.status());
        ASSERT_TRUE(run.greeted(dialogue, server.port()));
        std::string reply;
        // Every refusal closes the dialogue and marks it TlsRefused instead of carrying on in the
        // clear.
        EXPECT_FALSE(dialogue.upgrade("STLS", c.offered, positive));
        EXPECT_EQ(dialogue.failure(), DialogueFailure::TlsRefused);
        EXPECT_FALSE(dialogue.isOpen());
        EXPECT_EQ(run.status().info(), c.status);
        EXPECT_TRUE(run.logged(c.logged)) << run.log();
        server.waitFinished();
    }
}

// A connection cut in the middle of a record, a server that never answers the handshake, and a
// kill during a read over TLS: each fails as it would in the clear, with nothing taken as complete.
TEST(TlsDialogue, BreaksInTheMiddleOfTlsAreFailuresLikeAnyOther) {
    {
        TlsRun run;
        // closeMidRecord cuts the connection partway through the record holding the message body,
        // so none of the body can be decrypted.
        ScriptedServer server({sendLine("+OK"), expect("RETR 1"), sendLine("+OK message"), sendRaw("Subject: x\r\n"),
                               closeMidRecord("body line one\r\nbody line two\r\n.\r\n")},
                              tlsServer(certificates::serverPem, certificates::serverKey, true));
        ServerDialogue dialogue(run.agent, run.status());
        ASSERT_TRUE(run.greeted(dialogue, server.port()));
        std::string reply;
        ASSERT_TRUE(dialogue.ask("RETR 1", reply, positive));
        std::vector<std::string> lines;
        std::string line;
        while (dialogue.nextLine(line, 1000)) lines.push_back(line);
        // The terminating "." never arrived, so the answer is incomplete and the failure is a lost
        // connection.
        EXPECT_FALSE(dialogue.answerComplete());
        EXPECT_EQ(dialogue.failure(), DialogueFailure::ConnectionLost);
        EXPECT_EQ(lines, std::vector<std::string>{"Subject: x"}) << "nothing of the cut record is taken";
    }
    {
        TlsRun run;
        // This server has no TLS options and only stalls for 1500 ms, so the handshake gets no
        // answer within the 300 ms open time-out.
        ScriptedServer server({stall(1500)});
        ServerDialogue dialogue(run.agent, run.status());
        dialogue.setTls(run.settings, 995);
        EXPECT_FALSE(dialogue.open("127.0.0.1", server.port(), 300));
        EXPECT_EQ(dialogue.failure(), DialogueFailure::TlsRefused);
        EXPECT_EQ(run.status().info(), "TLS: handshake failed");
        EXPECT_TRUE(run.logged("failed: no answer within the time-out")) << run.log();
    }
    {
        // The greeting has already been read, so the next read blocks on the 3000 ms stall until
        // the other thread kills the connection 200 ms later through the socket the status
        // published.
        TlsRun run;
        ScriptedServer server({sendLine("+OK"), stall(3000)},
                              tlsServer(certificates::serverPem, certificates::serverKey, true));
        ServerDialogue dialogue(run.agent, run.status());
        ASSERT_TRUE(run.greeted(dialogue, server.port()));
        std::string reply;
        std::thread killer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            killConnection(run.agent, run.status().publishedSocket());
        });
        EXPECT_FALSE(dialogue.readStatusLine(reply));
        // The killing thread is joined before the failure is checked, so the kill has certainly
        // happened.
        killer.join();
        EXPECT_EQ(dialogue.failure(), DialogueFailure::Killed);
    }
}

}  // namespace
