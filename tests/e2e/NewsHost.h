// A host installation that Q-RELAY fetches news into and posts news from, for the end-to-end tests
// against the private INN (with and without TLS).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tests/e2e/E2eSupport.h"
#include "tests/support/TestHost.h"

std::size_t occurrences(const std::string& text, const std::string& part);

// A group name of this test alone ("qr.<test>.<suffix>"), so that tests sharing one server never meet.
std::string uniqueGroup(const std::string& suffix);

// An article file as the host writes it: LF line ends, its own Message-ID, a newsreader line.
std::string outgoingArticle(const std::string& messageId, const std::string& groups, const std::string& subject,
                            const std::string& body = "first line\n.\n--\nsignature\n");

class NewsHost {
public:
    explicit NewsHost(HostKind kind = HostKind::Brightwell2);

    void makeDirectory(const std::string& name);
    // A news configuration of the host's kind: server, port, no POP3, plus the given lines.
    void configure(const std::string& fileName, int port, const std::vector<std::string>& lines,
                   const std::string& server = "127.0.0.1");
    RunResult run(Target target, const std::string& names) {
        return runAgent(host, target, names + " /NOPOP3 /NOSMTP /NOPOST");
    }
    // A run with the posting worker (after an SMTP worker with nothing to do).
    RunResult post(Target target, const std::string& names, const std::string& options = "") {
        return runAgent(host, target, names + " /NOPOP3 /NOSMTP" + options);
    }
    std::string log() const { return host.readFile("LOG/TAVO.LOG"); }
    bool logged(const std::string& text) const { return log().find(text) != std::string::npos; }
    std::vector<std::string> files(const std::string& directory, const std::string& pattern) const;
    // Every article of the news spool files of a directory, in file order.
    std::vector<std::string> articles(const std::string& directory = "SPOOL") const;
    std::string allArticles(const std::string& directory = "SPOOL") const;
    // The news spool files of a directory, whole and in file order.
    std::string spoolBytes(const std::string& directory = "SPOOL") const;
    void clearSpool(const std::string& directory = "SPOOL");

    TestHost host;
};
