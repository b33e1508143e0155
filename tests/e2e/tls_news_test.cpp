// Q-RELAY fetching and posting news over TLS with a real INN on loopback, natively and under wine:
// implicit TLS, STARTTLS asked for and offered, a server that offers STARTTLS but cannot give it,
// a certificate made out for another name, and the server at ::1. The host trusts the private
// authority through a TlsCaFile= in its own directory, named as the host names files.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/E2eSupport.h"
#include "tests/e2e/NewsHost.h"
#include "tests/support/servers/InnServer.h"
#include "tests/support/servers/TestCertificates.h"

namespace {

// Started on first use, once per test program: each costs a few seconds.
InnServer& tlsInn() {
    // The server is shared by every test and both targets. Tests keep their data apart through
    // group() and id(). With tls it answers on tlsPort() with implicit TLS and on port() with
    // STARTTLS. With ipv6 it can also be reached at ::1.
    static std::unique_ptr<InnServer> server = std::make_unique<InnServer>(
        std::vector<std::string>{"ann:secret"}, ServerOptions{.tls = true, .ipv6 = true});
    return *server;
}
// Built without a certificate: it lists STARTTLS and answers it with 580.
InnServer& plainInn() {
    // Only the refusal test uses this server. It has no tls option, so its port() is the one way
    // in.
    static std::unique_ptr<InnServer> server = std::make_unique<InnServer>(std::vector<std::string>{"ann:secret"});
    return *server;
}
// Both its tlsPort() and its STARTTLS on port() present the WrongName certificate. So implicit TLS
// and auto meet the same name mismatch.
InnServer& wrongNameInn() {
    static std::unique_ptr<InnServer> server = std::make_unique<InnServer>(
        std::vector<std::string>{"ann:secret"}, ServerOptions{.tls = true, .certificate = ServerCertificate::WrongName});
    return *server;
}

// Reads the whole file as bytes, so the authority written into the host keeps its exact content.
std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The debug line of an established TLS connection.
const char* const TlsUp = "TLS: TLSv1.2, TLS-ECDHE-";

// Every test runs once for each Target given at the end of the file, natively and under wine.
class NewsOverTls : public testing::TestWithParam<Target> {
protected:
    // Skips a target that was not built. It stops before any server starts when the test
    // certificates are missing, since every server and host here depends on them.
    void SetUp() override {
        SKIP_UNLESS_BUILT(GetParam());
        ASSERT_TRUE(TestCertificates::shared().made()) << TestCertificates::shared().error();
    }
    static void requireStarted(InnServer& server) {
        ASSERT_TRUE(server.started()) << "a private INN could not be started (install inn2): " << server.startError();
    }
    // The suffix keeps the two targets apart on a shared server: natively, group("same") is
    // uniqueGroup("same") + ".n", and under wine it ends in ".w".
    std::string group(const std::string& suffix) const {
        return uniqueGroup(suffix) + (GetParam() == Target::Win32 ? ".w" : ".n");
    }
    // Message-IDs are scoped by the target's group name. For example, id("plain") gives "<plain@"
    // + group("id") + ">", so the two targets post distinct IDs.
    std::string id(const std::string& local) const { return "<" + local + "@" + group("id") + ">"; }

    // A host with debug lines in its log that trusts the private authority, configured for server:port
    // with the given lines, reading one group from its start.
    static std::unique_ptr<NewsHost> tlsHost(int port, std::vector<std::string> lines, const std::string& groupName,
                                             const std::string& server = "127.0.0.1") {
        // The empty BWAGENT.DEB is what gives the host its debug lines. CA.PEM sits in the host's
        // directory, so TlsCaFile= names it as a host file. The caller's lines come first and the
        // two added lines follow. A MAIN.RC number of 0 reads the group from its first article;
        // after a run it holds the last article read, e.g. 5.
        auto news = std::make_unique<NewsHost>();
        news->host.writeFile("BWAGENT.DEB", "");
        news->host.writeFile("CA.PEM", fileText(TestCertificates::shared().caFile()));
        lines.push_back("NntpList=N");
        lines.push_back("TlsCaFile=CA.PEM");
        news->configure("MAIN.BFG", port, lines, server);
        news->host.writeFile("MAIN.RC", groupName + " 0\r\n");
        return news;
    }
};

// Empty keys leave NntpTls= unset, so the host uses its default, auto.
struct WayCase {
    const char* name;
    bool implicitPort;        // tlsPort() rather than port()
    std::vector<std::string> keys;
};

// The clear fetch is the reference, and every TLS way must leave byte-identical spool files. The
// articles cover dot-stuffed lines, 8-bit bytes and a body over 100000 bytes.
TEST_P(NewsOverTls, EveryWayOfTlsStoresTheSameRecordsAsTheClear) {
    requireStarted(tlsInn());
    std::string name = group("same");
    ASSERT_TRUE(tlsInn().newGroup(name));
    std::string large;
    while (large.size() < 100000) large += "a line of the large article, long enough to span records " + std::to_string(large.size()) + "\n";
    ASSERT_TRUE(tlsInn().post({
        newsArticle(id("plain"), name, "plain"),
        newsArticle(id("dots"), name, "dots", "before\n.\n..x\n.\nafter\n"),
        newsArticle(id("eight"), name, "eight bits", "Gr\xC3\xBC\xC3\x9F" "e \xE4\xF6\n"),
        newsArticle(id("large"), name, "large", large),
        newsArticle(id("last"), name, "last"),
    }));

    std::unique_ptr<NewsHost> clear = tlsHost(tlsInn().port(), {"NntpTls=off"}, name);
    ASSERT_EQ(clear->run(GetParam(), "MAIN.BFG").exitCode, 0) << clear->log();
    ASSERT_EQ(clear->articles().size(), 5u) << clear->log();
    // No "TLS: " line at all shows that NntpTls=off opened no TLS, so the reference was fetched in
    // the clear.
    EXPECT_FALSE(clear->logged("TLS: ")) << clear->log();
    const std::string reference = clear->spoolBytes();

    const WayCase cases[] = {
        {"implicit TLS", true, {"NntpTls=tls"}},
        {"STARTTLS asked for", false, {"NntpTls=starttls"}},
        {"STARTTLS offered, auto by default", false, {}},
    };
    // Each row gets a new host whose MAIN.RC starts at 0, so each row must fetch all five articles
    // again and end at 5.
    for (const WayCase& row : cases) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<NewsHost> news =
            tlsHost(row.implicitPort ? tlsInn().tlsPort() : tlsInn().port(), row.keys, name);
        EXPECT_EQ(news->run(GetParam(), "MAIN.BFG").exitCode, 0) << news->log();
        EXPECT_TRUE(news->logged(TlsUp)) << news->log();
        EXPECT_EQ(news->spoolBytes(), reference) << news->log();
        EXPECT_EQ(news->host.readFile("MAIN.RC"), name + " 5\r\n");
    }
}

TEST_P(NewsOverTls, AnArticlePostedOverStartTlsArrivesAndItsFileIsDeleted) {
    requireStarted(tlsInn());
    std::string name = group("post");
    ASSERT_TRUE(tlsInn().newGroup(name));
    // Posting needs no group to read, so MAIN.RC is emptied and the run only sends the spool.
    std::unique_ptr<NewsHost> news = tlsHost(tlsInn().port(), {"NntpTls=starttls"}, "");
    news->host.writeFile("MAIN.RC", "");
    news->host.writeFile("SPOOL/n0001.OUT", outgoingArticle(id("posted"), name, "posted over TLS"));

    EXPECT_EQ(news->post(GetParam(), "MAIN.BFG").exitCode, 0) << news->log();
    // The article file must be gone from SPOOL once the server has accepted it.
    EXPECT_TRUE(news->files("SPOOL", "n????.OUT").empty()) << news->log();
    EXPECT_TRUE(news->logged("Article received " + id("posted"))) << news->log();
    EXPECT_TRUE(news->logged("#2: " + std::string(TlsUp))) << news->log();

    // What the server stored, read back in the clear by another host.
    std::unique_ptr<NewsHost> reader = tlsHost(tlsInn().port(), {"NntpTls=off"}, name);
    EXPECT_EQ(reader->run(GetParam(), "MAIN.BFG").exitCode, 0) << reader->log();
    std::vector<std::string> articles = reader->articles();
    ASSERT_EQ(articles.size(), 1u) << reader->log();
    EXPECT_NE(articles[0].find("Subject: posted over TLS\n"), std::string::npos) << articles[0];
    EXPECT_NE(articles[0].find("Message-ID: " + id("posted") + "\n"), std::string::npos) << articles[0];
    EXPECT_NE(articles[0].find("\n\nfirst line\n.\n"), std::string::npos) << articles[0];
}

struct RefusalCase {
    const char* name;
    bool implicitPort;
    std::vector<std::string> keys;
    const char* logText;      // the line naming why nothing was fetched in TLS
    bool fetchedInTheClear;   // auto goes on without TLS after a refused STARTTLS
};

// plainInn lists STARTTLS but answers it with 580. Auto logs the refusal once and fetches both
// articles in the clear. NntpTls=starttls ends with a nonzero exit, fetches nothing and leaves
// MAIN.RC at 0.
TEST_P(NewsOverTls, AServerThatOffersStartTlsButRefusesItIsUsedInTheClearOnlyByAuto) {
    requireStarted(plainInn());
    std::string name = group("plain");
    ASSERT_TRUE(plainInn().newGroup(name));
    ASSERT_TRUE(plainInn().post({newsArticle(id("one"), name, "one"), newsArticle(id("two"), name, "two")}));
    const RefusalCase cases[] = {
        {"auto", false, {}, "TLS: 127.0.0.1 refused STARTTLS: 580", true},
        {"starttls", false, {"NntpTls=starttls"}, "TLS: 127.0.0.1 refused STARTTLS: 580", false},
    };
    for (const RefusalCase& row : cases) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<NewsHost> news = tlsHost(plainInn().port(), row.keys, name);
        RunResult result = news->run(GetParam(), "MAIN.BFG");
        // Exactly one refusal line: the refusal is logged once, not once per retry or per group.
        EXPECT_EQ(occurrences(news->log(), row.logText), 1u) << news->log();
        EXPECT_EQ(news->logged("; going on without TLS"), row.fetchedInTheClear) << news->log();
        EXPECT_FALSE(news->logged(TlsUp)) << news->log();
        if (row.fetchedInTheClear) {
            EXPECT_EQ(result.exitCode, 0) << news->log();
            EXPECT_EQ(news->articles().size(), 2u) << news->log();
            EXPECT_EQ(news->host.readFile("MAIN.RC"), name + " 2\r\n");
        } else {
            EXPECT_NE(result.exitCode, 0) << news->log();
            EXPECT_TRUE(news->articles().empty()) << news->log();
            EXPECT_EQ(news->host.readFile("MAIN.RC"), name + " 0\r\n");
        }
    }
}

// Ends at "; " so that only the fixed part of the line is matched, whatever follows it.
const char* const NameMismatch = "TLS: the certificate of 127.0.0.1 is made out for another name (name mismatch); ";

TEST_P(NewsOverTls, ACertificateForAnotherNameEndsTheConnectionBeforeAnythingIsFetched) {
    requireStarted(wrongNameInn());
    std::string name = group("wrong");
    ASSERT_TRUE(wrongNameInn().newGroup(name));
    ASSERT_TRUE(wrongNameInn().post({newsArticle(id("secret"), name, "never in the clear")}));
    // Both rows expect a failed run. The "secret" article must never reach the spool.
    const RefusalCase cases[] = {
        {"implicit TLS", true, {"NntpTls=tls"}, NameMismatch, false},
        // After a handshake that failed, auto never falls back to the clear.
        {"STARTTLS offered, auto", false, {}, NameMismatch, false},
    };
    for (const RefusalCase& row : cases) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<NewsHost> news =
            tlsHost(row.implicitPort ? wrongNameInn().tlsPort() : wrongNameInn().port(), row.keys, name);
        EXPECT_NE(news->run(GetParam(), "MAIN.BFG").exitCode, 0) << news->log();
        EXPECT_EQ(occurrences(news->log(), row.logText), 1u) << news->log();
        // No fallback line at all: a failed handshake must end the run rather than go on in the
        // clear.
        EXPECT_FALSE(news->logged("going on without TLS")) << news->log();
        EXPECT_TRUE(news->articles().empty()) << news->log();
        EXPECT_EQ(news->host.readFile("MAIN.RC"), name + " 0\r\n");
    }
}

struct AddressCase {
    const char* server;
    bool implicitPort;
    const char* mode;
};

TEST_P(NewsOverTls, TheServerAtTheIpv6Loopback) {
    requireStarted(tlsInn());
    std::string name = group("six");
    ASSERT_TRUE(tlsInn().newGroup(name));
    ASSERT_TRUE(tlsInn().post({newsArticle(id("six"), name, "over IPv6")}));
    // The server is written both bare and in brackets. Implicit TLS, STARTTLS and the clear each
    // fetch the one article over IPv6.
    const AddressCase cases[] = {
        {"::1", true, "NntpTls=tls"},
        {"[::1]", false, "NntpTls=starttls"},
        {"::1", false, "NntpTls=off"},
    };
    for (const AddressCase& row : cases) {
        SCOPED_TRACE(std::string(row.server) + " " + row.mode);
        std::unique_ptr<NewsHost> news =
            tlsHost(row.implicitPort ? tlsInn().tlsPort() : tlsInn().port(), {row.mode}, name, row.server);
        EXPECT_EQ(news->run(GetParam(), "MAIN.BFG").exitCode, 0) << news->log();
        // TlsUp is expected in every mode but NntpTls=off.
        EXPECT_EQ(news->logged(TlsUp), std::string(row.mode) != "NntpTls=off") << news->log();
        std::vector<std::string> articles = news->articles();
        ASSERT_EQ(articles.size(), 1u) << news->log();
        EXPECT_NE(articles[0].find("Subject: over IPv6\n"), std::string::npos) << articles[0];
        EXPECT_EQ(news->host.readFile("MAIN.RC"), name + " 1\r\n");
    }
}

// Runs each test for every target in allTargets(), named by TargetParamName().
INSTANTIATE_TEST_SUITE_P(Targets, NewsOverTls, testing::ValuesIn(allTargets()), TargetParamName());

}  // namespace
