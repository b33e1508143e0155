/*
 * Builds a throwaway directory under the system temp path laid out like a host installation, with
 * file helpers that resolve every relative path inside it. The constructor writes the probe file,
 * BWHOME.CFG and BOXEN.DB1 and then creates LOG; the destructor removes the whole tree and ignores
 * errors. readAgentLog closes the agent's logs around a read so the text is complete, then reopens
 * the agent log.
 */
#include "tests/support/TestHost.h"

#include "core/LogFiles.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Backslashes become slashes so a path such as LOG\A.LOG splits into two components on every
// platform.
fs::path relative(std::string_view relativePath) {
    std::string text(relativePath);
    for (char& c : text)
        if (c == '\\') c = '/';
    return fs::path(text);
}

// Names mix random bits, a clock reading and a shared counter; create_directory fails on an
// existing name, so up to 100 names are tried before throwing.
fs::path uniqueDirectory(std::string_view namePrefix) {
    static std::atomic<unsigned> counter{0};
    std::random_device entropy;
    auto stamp = static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (int attempt = 0; attempt < 100; ++attempt) {
        // No "." in the name: a dotted directory makes configuration names unreadable on purpose.
        fs::path candidate = fs::temp_directory_path() /
                             (std::string(namePrefix) + std::to_string(entropy() ^ stamp) + "-" +
                              std::to_string(counter++));
        std::error_code error;
        if (fs::create_directory(candidate, error)) return candidate;
    }
    throw std::runtime_error("cannot create a temporary host directory");
}

}  // namespace

std::string TestHost::brightwellProgram() {
    // Both markers, far apart, in the middle of filler bytes like a real program file.
    std::string content = "MZ";
    content += std::string(500, '\x90');
    content += "Database BW.DAT not found";
    content += std::string(500, '\0');
    content += "Brightwell BW2 - see https://www.brightwell-mail.org/";
    content += std::string(300, '\0');
    return content;
}

std::string TestHost::lanthornHelpFile() {
    return "Lanthorn help\r\nThe message base BW.DAT lives in the program directory.\r\n";
}

TestHost::TestHost(HostKind kind, std::string_view namePrefix) : kind_(kind) {
    fs::path directory = uniqueDirectory(namePrefix);
    path_ = directory.string();
    path_ += static_cast<char>(fs::path::preferred_separator);
    if (kind == HostKind::None) return;
    if (kind == HostKind::Brightwell2)
        writeFile("BW.EXE", brightwellProgram());
    else
        writeFile("LANTHORN-D.HLP", lanthornHelpFile());
    // Brightwell gets " (BW2)" at character 35 of the first line; Lanthorn gets no version text.
    writeHomeConfiguration(kind == HostKind::Brightwell2 ? 35 : 0);
    writeFile("BOXEN.DB1", std::string(64, '\0'));
    fs::create_directories(directory / "LOG");
}

// The error_code form keeps a failure to remove, such as a file still open, from throwing out of
// the destructor.
TestHost::~TestHost() {
    std::error_code ignored;
    fs::remove_all(fs::path(path_), ignored);
}

std::string TestHost::pathOf(std::string_view relativePath) const {
    return (fs::path(path_) / relative(relativePath)).make_preferred().string();
}

void TestHost::writeFile(std::string_view relativePath, std::string_view content) {
    fs::path file = fs::path(path_) / relative(relativePath);
    fs::create_directories(file.parent_path());
    // trunc replaces earlier content; the check after write throws, naming the file, if opening or
    // writing failed.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string TestHost::readFile(std::string_view relativePath) const {
    std::ifstream in(fs::path(path_) / relative(relativePath), std::ios::binary);
    // A missing or unreadable file gives an empty string, like an empty file.
    if (!in) return {};
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool TestHost::exists(std::string_view relativePath) const {
    std::error_code error;
    return fs::exists(fs::path(path_) / relative(relativePath), error);
}

void TestHost::removeFile(std::string_view relativePath) {
    std::error_code ignored;
    fs::remove(fs::path(path_) / relative(relativePath), ignored);
}

void TestHost::removeDirectory(std::string_view relativePath) {
    std::error_code ignored;
    fs::remove_all(fs::path(path_) / relative(relativePath), ignored);
}

// The last line also ends in CR LF; an empty list writes an empty file.
void TestHost::configure(std::string_view fileName, std::initializer_list<std::string_view> lines) {
    std::string content;
    for (std::string_view line : lines) {
        content += line;
        content += "\r\n";
    }
    writeFile(fileName, content);
}

void TestHost::writeHomeConfiguration(int versionColumn, std::initializer_list<std::string_view> lines) {
    std::string firstLine = kind_ == HostKind::Lanthorn ? "; Lanthorn main configuration" : "; Brightwell main configuration";
    if (versionColumn > 0) {
        // Pads or cuts the first line to versionColumn - 1 characters so the blank of " (BW2)"
        // lands at versionColumn; with 35 it follows 34 characters.
        firstLine.resize(static_cast<std::size_t>(versionColumn - 1), ' ');
        firstLine += " (BW2)";
    }
    // The extra lines come first, so that they shadow the usual settings below them.
    std::string content = firstLine + "\r\n";
    for (std::string_view line : lines) {
        content += line;
        content += "\r\n";
    }
    content += "SCREENLINES=25\r\nLOGDIR=LOG\\\r\nSHELL25=N\r\n";
    writeFile("BWHOME.CFG", content);
}

CurrentDirectoryScope::CurrentDirectoryScope(const std::string& directory)
    : previous_(fs::current_path().string()) {
    // If this throws, the scope never exists and its destructor does not run; otherwise the
    // destructor restores previous_ without throwing.
    fs::current_path(directory);
}

CurrentDirectoryScope::~CurrentDirectoryScope() {
    std::error_code ignored;
    fs::current_path(previous_, ignored);
}

std::string readAgentLog(AgentState& agent, const TestHost& host, std::string_view relativePath) {
    // Closing first puts every buffered line into the file; only the Agent role is reopened
    // afterward.
    closeLogFiles(agent);
    std::string text = host.readFile(relativePath);
    openLogFile(agent, LogFileRole::Agent, host.pathOf(relativePath));
    return text;
}
