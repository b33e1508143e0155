// The system's trusted certificate authorities as the platform layer hands them to TLS, and how a
// certificate file (the store of systems without a certificate store) is taken.
#include <gtest/gtest.h>

#include <string>

#include "platform/CertificateFiles.h"
#include "platform/Platform.h"
#include "tests/support/TestHost.h"

using namespace platform;

namespace {

bool isPem(const std::string& entry) { return entry.rfind("-----BEGIN", 0) == 0; }
bool isDer(const std::string& entry) { return !entry.empty() && static_cast<unsigned char>(entry.front()) == 0x30; }

// Holds on every machine that has a certificate bundle or store at all (this one has; under wine
// the "ROOT" store is filled from the host system's certificates).
TEST(PlatformTrust, TheSystemTrustsSomeAuthorities) {
    const std::vector<std::string> certificates = systemTrustedCertificates();
    ASSERT_FALSE(certificates.empty());
    std::size_t pemEntries = 0;
    for (const std::string& entry : certificates) {
        EXPECT_TRUE(isPem(entry) || isDer(entry)) << "an entry of " << entry.size() << " bytes";
        if (isPem(entry)) {
            ++pemEntries;
            EXPECT_NE(entry.find("-----END"), std::string::npos);
        }
    }
    // A PEM entry is a whole bundle: the store gives one, or DER certificates and no PEM at all.
    EXPECT_TRUE(pemEntries == 0 || certificates.size() == 1) << certificates.size() << " entries";
}

TEST(PlatformTrust, HowACertificateFileIsTaken) {
    TestHost directory(HostKind::None, "qrelay-trust-");
    const std::string pem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
    const std::string der("\x30\x82\x01\x0a\x02\x01", 6);
    const struct {
        const char* name;
        std::string content;
        std::string taken;
    } cases[] = {
        {"bundle.pem", pem + pem, pem + pem},
        {"commented.crt", "# Root CA One\n# SHA1 fingerprint\n" + pem, pem},
        {"single.der", der, der},
        {"empty.pem", "", ""},
        {"notes.txt", "no certificates in here\n", ""},
    };
    for (const auto& c : cases) {
        directory.writeFile(c.name, c.content);
        EXPECT_EQ(certificateFileContent(directory.pathOf(c.name)), c.taken) << c.name;
    }
    EXPECT_EQ(certificateFileContent(directory.pathOf("missing.pem")), "");

    // The first file that holds certificates wins; missing and unusable ones are passed over.
    const std::vector<std::string> first = firstCertificateFile(
        {directory.pathOf("missing.pem"), directory.pathOf("notes.txt"), directory.pathOf("single.der"),
         directory.pathOf("bundle.pem")});
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first.front(), der);
    EXPECT_TRUE(firstCertificateFile({directory.pathOf("empty.pem"), directory.pathOf("missing.pem")}).empty());
}

}  // namespace
