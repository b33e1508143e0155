// A private INN news server for the end-to-end tests, started and stopped through the project's
// script: an open reader port (AUTHINFO optional) and a second port that demands AUTHINFO.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/support/RnewsRecords.h"
#include "tests/support/servers/TestCertificates.h"

class InnServer {
public:
    // Users are "name:password". With options.tls, port() and authPort() offer STARTTLS and
    // tlsPort() speaks TLS from the first byte, open like port(). options.ipv6 puts all three ports
    // on ::1 too.
    explicit InnServer(const std::vector<std::string>& users, const ServerOptions& options = {});
    ~InnServer();
    InnServer(const InnServer&) = delete;
    InnServer& operator=(const InnServer&) = delete;

    bool started() const { return started_; }
    const std::string& startError() const { return startError_; }
    int port() const { return port_; }
    int authPort() const { return authPort_; }
    // The implicit-TLS reader port; 0 without TLS.
    int tlsPort() const { return tlsPort_; }
    const ServerOptions& options() const { return options_; }

    // Each returns true when the script succeeded.
    bool newGroup(const std::string& group);
    // Feeds articles (LF line ends, complete with Path, From, Newsgroups, Subject, Message-ID and
    // Date) through rnews.
    bool post(const std::vector<std::string>& articles);

private:
    bool script(const std::string& arguments);

    std::filesystem::path directory_;
    ServerOptions options_;
    int port_ = 0;
    int authPort_ = 0;
    int tlsPort_ = 0;
    int fed_ = 0;
    bool started_ = false;
    std::string startError_;
};

// A complete article as a news server stores it; extraHeaders are whole lines with their LF.
std::string newsArticle(const std::string& messageId, const std::string& groups, const std::string& subject,
                        const std::string& body = "Hello.\n", const std::string& extraHeaders = "");
