/*
 * Runs a private INN server through a shell script. The constructor makes a temporary directory,
 * picks loopback ports (reader, authenticated, and optionally TLS) and calls the script's start.
 * newGroup and post run further subcommands on that directory, and the destructor stops the server
 * and deletes the directory. Every call goes through script, which discards standard output and
 * keeps standard error in script.err.
 */
#include "tests/support/servers/InnServer.h"

#include <cstdlib>
#include <fstream>
#include <random>

#include "platform/Platform.h"
#include "tests/support/Loopback.h"
#include "tests/support/servers/Shell.h"

namespace fs = std::filesystem;

namespace {

const std::string Script = std::string(QRELAY_SOURCE_DIR) + "/scripts/inn-test-server.sh";

}  // namespace

InnServer::InnServer(const std::vector<std::string>& users, const ServerOptions& options) : options_(options) {
    directory_ = fs::temp_directory_path() / ("qrelay-inn-" + std::to_string(std::random_device{}()));
    fs::create_directories(directory_);
    port_ = loopback::closedPort();
    // Passes the ports already chosen, so that the next pick differs from them.
    authPort_ = loopback::closedPortBesides({port_});
    if (options.tls) tlsPort_ = loopback::closedPortBesides({port_, authPort_});
    std::string scriptOptions;
    // On failure, started_ stays false and serverScriptOptions has filled startError_.
    if (!serverScriptOptions(options, tlsPort_, scriptOptions, startError_)) return;
    std::string arguments = "start" + scriptOptions + " " + shellQuoted(directory_.string()) + " "
                            + std::to_string(port_) + " " + std::to_string(authPort_);
    for (const std::string& user : users) arguments += " " + shellQuoted(user);
    started_ = script(arguments);
    if (!started_) startError_ = slurp(directory_ / "script.err");
}

InnServer::~InnServer() {
    if (started_) script("stop " + shellQuoted(directory_.string()));
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
}

bool InnServer::script(const std::string& arguments) {
    std::string command = Script + " " + arguments + " >/dev/null 2>" + shellQuoted((directory_ / "script.err").string());
    // Succeeds only when the shell's exit status is 0.
    return std::system(command.c_str()) == 0;
}

bool InnServer::newGroup(const std::string& group) {
    return script("newgroup " + shellQuoted(directory_.string()) + " " + shellQuoted(group));
}

bool InnServer::post(const std::vector<std::string>& articles) {
    std::string batch;
    // Builds an rnews batch in which each article is preceded by its byte count: an article of 120
    // bytes gets the line "#! rnews 120".
    for (const std::string& article : articles) batch += "#! rnews " + std::to_string(article.size()) + "\n" + article;
    // fed_ numbers the batch files, so a new call never reuses a name.
    fs::path file = directory_ / ("batch-" + std::to_string(fed_++));
    std::ofstream(file, std::ios::binary) << batch;
    bool fed = script("load " + shellQuoted(directory_.string()) + " " + shellQuoted(file.string()));
    fs::remove(file);
    return fed;
}

std::string newsArticle(const std::string& messageId, const std::string& groups, const std::string& subject,
                        const std::string& body, const std::string& extraHeaders) {
    // Writes the headers in a fixed order, then extraHeaders after Date, then the empty line and
    // the body.
    return "Path: test-feed\nFrom: Ann Poster <ann@example.net>\nNewsgroups: " + groups + "\nSubject: " + subject
           + "\nMessage-ID: " + messageId + "\nDate: Sat, 12 Dec 2026 12:00:00 +0000\n" + extraHeaders + "\n" + body;
}
