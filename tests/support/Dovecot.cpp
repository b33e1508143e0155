#include "tests/support/Dovecot.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#include "tests/support/Loopback.h"

namespace fs = std::filesystem;

namespace {

const std::string Script = std::string(QRELAY_SOURCE_DIR) + "/scripts/dovecot-test-server.sh";

std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

Dovecot::Dovecot(const std::vector<std::string>& users) {
    directory_ = fs::temp_directory_path() / ("qrelay-dovecot-" + std::to_string(std::random_device{}()));
    fs::create_directories(directory_);
    port_ = loopback::closedPort();
    std::string command = Script + " start " + shellQuoted(directory_.string()) + " " + std::to_string(port_);
    for (const std::string& user : users)
        command += " " + shellQuoted(user);
    started_ = std::system((command + " 2>" + shellQuoted((directory_ / "start.err").string())).c_str()) == 0;
    if (!started_)
        startError_ = readAll(directory_ / "start.err");
}

Dovecot::~Dovecot() {
    if (started_)
        std::system((Script + " stop " + shellQuoted(directory_.string())).c_str());
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
}

bool Dovecot::deliver(const std::string& user, const std::string& message) {
    fs::path file = directory_ / ("message-" + std::to_string(delivered_++));
    std::ofstream(file, std::ios::binary) << message;
    std::string command =
        Script + " deliver " + shellQuoted(directory_.string()) + " " + user + " " + shellQuoted(file.string());
    bool delivered = std::system(command.c_str()) == 0;
    fs::remove(file);
    return delivered;
}

int Dovecot::messageCount(const std::string& user) const {
    int count = 0;
    for (const char* folder : {"new", "cur"})
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(directory_ / "mail" / user / "Maildir" / folder))
            ++count;
    return count;
}

std::string Dovecot::log() const { return readAll(directory_ / "dovecot.log"); }
