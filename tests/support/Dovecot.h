// A private dovecot POP3 server on a loopback port, in its own temporary directory, started and
// stopped through scripts/dovecot-test-server.sh: the real server of the end-to-end tests (native
// only). A machine without dovecot gets started() false and the reason in startError().
#pragma once

#include <filesystem>
#include <string>
#include <vector>

class Dovecot {
public:
    // Users are "name:password".
    explicit Dovecot(const std::vector<std::string>& users);
    ~Dovecot();
    Dovecot(const Dovecot&) = delete;
    Dovecot& operator=(const Dovecot&) = delete;

    bool started() const { return started_; }
    const std::string& startError() const { return startError_; }
    int port() const { return port_; }

    // Puts one message (LF line ends, as a mail store keeps it) into the user's mailbox; false
    // when the script failed.
    bool deliver(const std::string& user, const std::string& message);
    // Messages still in the user's mailbox.
    int messageCount(const std::string& user) const;
    std::string log() const;

private:
    std::filesystem::path directory_;
    int port_ = 0;
    int delivered_ = 0;
    bool started_ = false;
    std::string startError_;
};
