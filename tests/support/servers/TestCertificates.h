// Certificates for the private servers' TLS listeners: a throw-away authority (ca.pem, the one a
// client is told to trust) and server certificates that a client must accept or refuse. They are
// made once per test program by scripts/make-test-certs.sh and removed when it ends.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

enum class ServerCertificate {
    Good,              // signed by ca.pem for localhost, 127.0.0.1 and ::1
    UnknownAuthority,  // the same names, signed by other-ca.pem, which nobody trusts
    WrongName,         // signed by ca.pem, but only for wrong.example
    Expired,           // signed by ca.pem for the right names, valid only in 2020
    SelfSigned,        // the right names, signed by its own key: trusted only when pinned
};

class TestCertificates {
public:
    // The program's certificates, made on first use.
    static const TestCertificates& shared();

    bool made() const { return made_; }
    const std::string& error() const { return error_; }
    const std::filesystem::path& directory() const { return directory_; }
    std::filesystem::path caFile() const { return directory_ / "ca.pem"; }
    std::filesystem::path otherCaFile() const { return directory_ / "other-ca.pem"; }
    std::filesystem::path certificate(ServerCertificate which) const;
    std::filesystem::path key(ServerCertificate which) const;

    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;
    ~TestCertificates();

private:
    TestCertificates();

    std::filesystem::path directory_;
    bool made_ = false;
    std::string error_;
};

// How a private server is started besides its plain port on 127.0.0.1.
struct ServerOptions {
    // A second, implicit-TLS port, and the upgrade (STLS, STARTTLS) offered on the plain ports.
    bool tls = false;
    ServerCertificate certificate = ServerCertificate::Good;
    // Every port listens on ::1 as well.
    bool ipv6 = false;
    // TLS 1.3 only; otherwise TLS 1.2 only, the version every client speaks.
    bool tls13Only = false;
    // Dovecot (and postfix through it) offers SCRAM-SHA-256 and SCRAM-SHA-1 as well.
    bool scram = false;
    // Dovecot offers XOAUTH2 and OAUTHBEARER, taking these tokens ("user:token") only; they are
    // checked by an introspection endpoint (scripts/oauth2-introspection.py) the dovecot starts and ends.
    std::vector<std::string> oauth2Tokens;
};

// The scripts' options for these choices ("--tls CERT KEY TLSPORT --tls-version 1.3 --ipv6"), with a leading space;
// empty for a plain server. False (with error set) when the certificates could not be made.
bool serverScriptOptions(const ServerOptions& options, int tlsPort, std::string& scriptOptions, std::string& error);
