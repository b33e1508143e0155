/*
 * Makes one set of test certificates per process by running a script into a temporary directory,
 * and maps each ServerCertificate kind to its .pem and .key files there. serverScriptOptions turns
 * ServerOptions into the command-line options the server scripts take. It creates the certificates
 * the first time TLS is asked for.
 */
#include "tests/support/servers/TestCertificates.h"

#include <cstdlib>
#include <random>

#include "tests/support/servers/Shell.h"

namespace fs = std::filesystem;

namespace {

const std::string Script = std::string(QRELAY_SOURCE_DIR) + "/scripts/make-test-certs.sh";

std::string baseName(ServerCertificate which) {
    switch (which) {
    case ServerCertificate::Good: return "server";
    case ServerCertificate::UnknownAuthority: return "unknown";
    case ServerCertificate::WrongName: return "wrongname";
    case ServerCertificate::Expired: return "expired";
    case ServerCertificate::SelfSigned: return "selfsigned";
    }
    // Reached only for a value outside the enumerators, which then falls back to the good
    // certificate.
    return "server";
}

}  // namespace

const TestCertificates& TestCertificates::shared() {
    // A function-local static is built on the first call and destroyed at program exit, and its
    // destructor removes the directory.
    static const TestCertificates certificates;
    return certificates;
}

TestCertificates::TestCertificates() {
    directory_ = fs::temp_directory_path() / ("qrelay-certs-" + std::to_string(std::random_device{}()));
    fs::create_directories(directory_);
    fs::path errorFile = directory_ / "make.err";
    std::string command = Script + " " + shellQuoted(directory_.string()) + " 2>" + shellQuoted(errorFile.string());
    made_ = std::system(command.c_str()) == 0;
    // On failure, error_ holds what the script wrote to standard error.
    if (!made_)
        error_ = "cannot make test certificates: " + slurp(errorFile);
}

TestCertificates::~TestCertificates() {
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
}

// Returns only a path; the file itself is not checked.
fs::path TestCertificates::certificate(ServerCertificate which) const { return directory_ / (baseName(which) + ".pem"); }

fs::path TestCertificates::key(ServerCertificate which) const { return directory_ / (baseName(which) + ".key"); }

// Every option starts with a space so it can follow "start" directly. TLS plus IPv6 gives " --tls
// 'cert' 'key' <tlsPort> --ipv6". This fails only when TLS is asked for and the certificates were
// not made.
bool serverScriptOptions(const ServerOptions& options, int tlsPort, std::string& scriptOptions, std::string& error) {
    scriptOptions.clear();
    if (options.tls) {
        const TestCertificates& certificates = TestCertificates::shared();
        if (!certificates.made()) {
            error = certificates.error();
            return false;
        }
        scriptOptions += " --tls " + shellQuoted(certificates.certificate(options.certificate).string()) + " " +
                         shellQuoted(certificates.key(options.certificate).string()) + " " + std::to_string(tlsPort);
        if (options.tls13Only) scriptOptions += " --tls-version 1.3";
    }
    if (options.ipv6)
        scriptOptions += " --ipv6";
    if (options.scram)
        scriptOptions += " --scram";
    return true;
}
