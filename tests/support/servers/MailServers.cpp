/*
 * Starts and stops private dovecot and postfix servers through shell scripts, each server in its
 * own temporary directory on free loopback ports. They are inspected through files: dovecot's
 * Maildir folders and each server's log. A Postfix is built from a Dovecot that has started and is
 * given that Dovecot's directory. A Dovecot with OAuth2 tokens also runs an introspection endpoint
 * as a background python3 process, whose PID it keeps so it can kill it later. The wait helpers
 * poll every 20 ms until the servers' logs or mailboxes catch up.
 */
#include "tests/support/servers/MailServers.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <random>

#include "platform/Platform.h"
#include "tests/support/Loopback.h"
#include "tests/support/servers/Shell.h"

namespace fs = std::filesystem;

namespace {

const std::string DovecotScript = std::string(QRELAY_SOURCE_DIR) + "/scripts/dovecot-test-server.sh";
const std::string IntrospectionScript = std::string(QRELAY_SOURCE_DIR) + "/scripts/oauth2-introspection.py";
const std::string PostfixScript = std::string(QRELAY_SOURCE_DIR) + "/scripts/postfix-test-server.sh";

fs::path freshDirectory(const std::string& prefix) {
    // The random number keeps parallel runs out of each other's directories; create_directories
    // does not fail when the path already exists.
    fs::path directory = fs::temp_directory_path() / (prefix + std::to_string(std::random_device{}()));
    fs::create_directories(directory);
    return directory;
}

int freePort() { return loopback::closedPort(); }

// Runs a script command; on failure its error output is returned in error.
bool runScript(const std::string& command, const fs::path& directory, std::string& error) {
    // Standard error goes to start.err in the server's directory and is read back only when the
    // command fails.
    fs::path errorFile = directory / "start.err";
    if (std::system((command + " 2>" + shellQuoted(errorFile.string())).c_str()) == 0)
        return true;
    error = slurp(errorFile);
    return false;
}

}  // namespace

Dovecot::Dovecot(const std::vector<std::string>& users, const ServerOptions& options) : options_(options) {
    directory_ = freshDirectory("qrelay-dovecot-");
    port_ = freePort();
    if (options.tls)
        tlsPort_ = loopback::closedPortBesides({port_});
    std::string scriptOptions;
    if (!serverScriptOptions(options, tlsPort_, scriptOptions, startError_))
        return;
    // The endpoint is started only when tokens are given. If it fails, started_ stays false and
    // startIntrospection has set startError_.
    if (!options.oauth2Tokens.empty()) {
        std::string url = startIntrospection();
        if (url.empty())
            return;
        scriptOptions += " --oauth2 " + shellQuoted(url);
    }
    std::string command = DovecotScript + " start" + scriptOptions + " " + shellQuoted(directory_.string()) + " " +
                          std::to_string(port_);
    for (const std::string& user : users)
        command += " " + shellQuoted(user);
    started_ = runScript(command, directory_, startError_);
}

std::string Dovecot::startIntrospection() {
    fs::path portFile = directory_ / "introspection.port";
    fs::path pidFile = directory_ / "introspection.pid";
    // The trailing & makes system return at once, and $! writes the background PID to the pid
    // file.
    std::string command = "python3 " + shellQuoted(IntrospectionScript) + " " + shellQuoted(portFile.string());
    for (const std::string& token : options_.oauth2Tokens)
        command += " " + shellQuoted(token);
    command += " >/dev/null 2>&1 & echo $! > " + shellQuoted(pidFile.string());
    if (std::system(command.c_str()) != 0) {
        startError_ = "the introspection endpoint could not be started";
        return {};
    }
    // atoi gives 0 for an empty or unreadable file, and the destructor kills only a PID above 0.
    introspectionPid_ = std::atoi(slurp(pidFile).c_str());
    // Polls for the port file up to 1000 times, 10 ms apart, which is about 10 seconds.
    for (int tries = 0; tries < 1000 && !fs::exists(portFile); ++tries)
        platform::sleepMs(10);
    std::string port = slurp(portFile);
    if (port.empty()) {
        startError_ = "the introspection endpoint did not listen (python3 missing?)";
        return {};
    }
    return "http://127.0.0.1:" + port + "/introspect";
}

Dovecot::~Dovecot() {
    // Kills the endpoint first, then stops the server, then removes the directory that both used.
    if (introspectionPid_ > 0)
        std::system(("kill " + std::to_string(introspectionPid_)).c_str());
    if (started_)
        std::system((DovecotScript + " stop " + shellQuoted(directory_.string())).c_str());
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
}

void Dovecot::deliver(const std::string& user, const std::string& message) {
    // delivered_ gives every message file a new name, across calls to deliver and deliverAll.
    fs::path file = directory_ / ("message-" + std::to_string(delivered_++));
    std::ofstream(file, std::ios::binary) << message;
    std::string command = DovecotScript + " deliver " + shellQuoted(directory_.string()) + " " + user + " " +
                          shellQuoted(file.string());
    // A failing delivery throws std::runtime_error rather than returning a status.
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("cannot deliver into the mailbox of " + user);
    fs::remove(file);
}

void Dovecot::deliverAll(const std::string& user, const std::vector<std::string>& messages) {
    std::vector<fs::path> files;
    // A single script call receives all the files, in the order of messages.
    std::string command = DovecotScript + " deliver " + shellQuoted(directory_.string()) + " " + user;
    for (const std::string& message : messages) {
        files.push_back(directory_ / ("message-" + std::to_string(delivered_++)));
        std::ofstream(files.back(), std::ios::binary) << message;
        command += " " + shellQuoted(files.back().string());
    }
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("cannot deliver into the mailbox of " + user);
    for (const fs::path& file : files)
        fs::remove(file);
}

std::vector<std::string> Dovecot::messages(const std::string& user) const {
    std::vector<fs::path> files;
    // A missing folder is skipped, so an empty or unknown user gives no messages.
    for (const char* folder : {"new", "cur"}) {
        fs::path path = directory_ / "mail" / user / "Maildir" / folder;
        if (fs::exists(path))
            for (const auto& entry : fs::directory_iterator(path))
                files.push_back(entry.path());
    }
    // Sorted by file name across both folders together, so a name in cur can come before one in
    // new.
    std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
    std::vector<std::string> texts;
    for (const fs::path& file : files)
        texts.push_back(slurp(file));
    return texts;
}

int Dovecot::messageCount(const std::string& user) const {
    // Reads every message in full just to count them.
    return static_cast<int>(messages(user).size());
}

std::string Dovecot::log() const { return slurp(directory_ / "dovecot.log"); }

Postfix::Postfix(const Dovecot& dovecot, const ServerOptions& options, const std::string& discardedEhloKeywords)
    : options_(options) {
    directory_ = freshDirectory("qrelay-postfix-");
    port_ = freePort();
    if (options.tls)
        tlsPort_ = loopback::closedPortBesides({port_});
    if (!dovecot.started()) {
        startError_ = "no dovecot: " + dovecot.startError();
        return;
    }
    std::string scriptOptions;
    if (!serverScriptOptions(options, tlsPort_, scriptOptions, startError_))
        return;
    if (!discardedEhloKeywords.empty())
        scriptOptions = " --discard-ehlo " + shellQuoted(discardedEhloKeywords) + scriptOptions;
    // The Dovecot directory is passed so the script can reach that server's mailboxes and
    // passwords.
    started_ = runScript(PostfixScript + " start" + scriptOptions + " " + shellQuoted(directory_.string()) + " " +
                             std::to_string(port_) + " " + shellQuoted(dovecot.directory().string()),
                         directory_, startError_);
}

Postfix::~Postfix() {
    if (started_)
        std::system((PostfixScript + " stop " + shellQuoted(directory_.string())).c_str());
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
}

std::string Postfix::log() const { return slurp(directory_ / "maillog"); }

namespace {
template <typename Server>
bool waitForServerLog(const Server& server, const std::string& text, std::size_t from, int timeoutMs) {
    // Reads the whole log on each pass. A timeout of 10000 ms allows up to 500 passes, and only
    // text at or after byte from counts.
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        std::string logged = server.log();
        if (logged.size() > from && logged.find(text, from) != std::string::npos)
            return true;
        platform::sleepMs(20);
    }
    return false;
}
}  // namespace

bool Dovecot::waitForLog(const std::string& text, std::size_t from, int timeoutMs) const {
    return waitForServerLog(*this, text, from, timeoutMs);
}

bool Postfix::waitForLog(const std::string& text, std::size_t from, int timeoutMs) const {
    return waitForServerLog(*this, text, from, timeoutMs);
}

// As soon as the mailbox holds at least count messages, this returns whether it holds exactly
// count. For example, count 2 with 3 messages found returns false at once.
bool waitForMessages(const Dovecot& dovecot, const std::string& user, int count, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        if (dovecot.messageCount(user) >= count)
            return dovecot.messageCount(user) == count;
        platform::sleepMs(20);
    }
    return false;
}
