/*
 * Shell helpers for the test servers: quoting a word, reading a whole file, and running a command
 * while capturing its output.
 */
#include "tests/support/servers/Shell.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include <sys/wait.h>

// Each ' closes the quote, adds an escaped quote and reopens it, so it's becomes 'it'\''s'.
std::string shellQuoted(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

std::string slurp(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

int runCapturing(const std::string& command, std::string& output) {
    output.clear();
    // 2>&1 sends standard error into the same pipe as standard output.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return -1;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, got);
    int status = pclose(pipe);
    // Returns -1 when popen fails or the command did not exit normally, for example when a signal
    // killed it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
