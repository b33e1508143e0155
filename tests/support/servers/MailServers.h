// Private mail servers for the end-to-end tests, started and stopped through the project's
// scripts: a dovecot POP3 server, and a postfix SMTP server in front of it that delivers into the
// dovecot's mailboxes and checks logins against its passwords. Each lives in a temporary directory
// of its own on a free loopback port. A machine without them fails the tests that need them (they
// cannot prove the real path otherwise). Either may also speak TLS and listen on ::1 (ServerOptions).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/servers/TestCertificates.h"

class Dovecot {
public:
    // Users are "name:password". With options.tls, port() offers STLS and tlsPort() speaks TLS
    // from the first byte; plain logins stay allowed on port() before STLS.
    explicit Dovecot(const std::vector<std::string>& users, const ServerOptions& options = {});
    ~Dovecot();
    Dovecot(const Dovecot&) = delete;
    Dovecot& operator=(const Dovecot&) = delete;

    bool started() const { return started_; }
    const std::string& startError() const { return startError_; }
    int port() const { return port_; }
    // The implicit-TLS POP3 port; 0 without TLS.
    int tlsPort() const { return tlsPort_; }
    const ServerOptions& options() const { return options_; }
    const std::filesystem::path& directory() const { return directory_; }

    // Puts one message (LF line ends, as a mail store keeps it) into the user's mailbox.
    void deliver(const std::string& user, const std::string& message);
    // Puts many messages into the user's mailbox at once, in this order.
    void deliverAll(const std::string& user, const std::vector<std::string>& messages);
    // Messages in the user's mailbox.
    int messageCount(const std::string& user) const;
    // The messages in the user's mailbox, in the order of their file names.
    std::vector<std::string> messages(const std::string& user) const;
    std::string log() const;
    // Polls (up to timeoutMs) until the log holds text after its first `from` bytes: dovecot
    // writes a session's last line through its log process, after the client may have gone.
    bool waitForLog(const std::string& text, std::size_t from = 0, int timeoutMs = 10000) const;

private:
    // Starts the introspection endpoint of options_.oauth2Tokens; its URL, or empty on failure.
    std::string startIntrospection();

    std::filesystem::path directory_;
    ServerOptions options_;
    int port_ = 0;
    int tlsPort_ = 0;
    int introspectionPid_ = 0;
    int delivered_ = 0;
    bool started_ = false;
    std::string startError_;
};

// Mail for "user@example.test" of every dovecot user goes into that user's mailbox; other users of
// example.test are refused with 550; other domains only after a login, and are then discarded.
// With options.tls, port() offers STARTTLS and tlsPort() speaks TLS from the first byte (the
// wrapper mode of port 465); AUTH is offered with and without TLS.
class Postfix {
public:
    // discardedEhloKeywords: extensions left out of the EHLO reply ("pipelining,chunking").
    explicit Postfix(const Dovecot& dovecot, const ServerOptions& options = {}, const std::string& discardedEhloKeywords = {});
    ~Postfix();
    Postfix(const Postfix&) = delete;
    Postfix& operator=(const Postfix&) = delete;

    bool started() const { return started_; }
    const std::string& startError() const { return startError_; }
    int port() const { return port_; }
    // The implicit-TLS SMTP port; 0 without TLS.
    int tlsPort() const { return tlsPort_; }
    const ServerOptions& options() const { return options_; }
    // The server's own log of connections, logins and deliveries.
    std::string log() const;
    // Polls (up to timeoutMs) until the log holds text after its first `from` bytes: postfix
    // writes its lines through a log service of its own, after the client may have gone.
    bool waitForLog(const std::string& text, std::size_t from = 0, int timeoutMs = 10000) const;

private:
    std::filesystem::path directory_;
    ServerOptions options_;
    int port_ = 0;
    int tlsPort_ = 0;
    bool started_ = false;
    std::string startError_;
};

// Polls (up to timeoutMs) until the user's mailbox holds count messages; true when it does.
bool waitForMessages(const Dovecot& dovecot, const std::string& user, int count, int timeoutMs = 10000);
