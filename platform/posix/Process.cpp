#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/CommandLineText.h"
#include "platform/Platform.h"
#include "platform/posix/SpawnAttributes.h"

extern char** environ;

namespace platform {

namespace {

// Written once by initProcess before any other thread exists; read-only afterwards.
struct ProcessText {
    bool initialised = false;
    std::string programName;
    std::string arguments;
};

void setProcessText(ProcessText& text, const std::vector<std::string>& words) {
    text.initialised = true;
    text.programName = words.empty() ? std::string() : words[0];
    text.arguments.clear();
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (i > 1) text.arguments += ' ';
        text.arguments += words[i];
    }
}

// A program whose main routine is not ours (a test runner) never calls initProcess; it still
// gets its command line, from the kernel's copy.
std::vector<std::string> kernelCommandLine() {
    std::vector<std::string> words;
    std::string content;
    if (!readFilePrefix("/proc/self/cmdline", 1 << 20, content)) return words;
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\0', start);
        if (end == std::string::npos) end = content.size();
        words.push_back(content.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

ProcessText& processText() {
    static ProcessText text;
    static std::once_flag fallback;
    std::call_once(fallback, [] {
        if (!text.initialised) setProcessText(text, kernelCommandLine());
    });
    return text;
}

}  // namespace

std::string environmentVariable(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    return value ? std::string(value) : std::string();
}

void initProcess(int argc, char** argv) {
    // A reader that goes away (output piped into a pager) must give a failed write, as on
    // Windows, not end the program.
    ::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> words;
    for (int i = 0; i < argc; ++i) words.emplace_back(argv[i] ? argv[i] : "");
    setProcessText(processText(), words);
}

// A program path with blanks is quoted, as Windows shells write it, so that the program name can
// be told apart from the arguments.
std::string commandLine() {
    const ProcessText& text = processText();
    std::string line = text.programName;
    if (line.find_first_of(" \t") != std::string::npos) line = "\"" + line + "\"";
    if (!text.arguments.empty()) line += " " + text.arguments;
    return line;
}

std::string argumentText() { return processText().arguments; }

int runAndWait(const std::string& line, std::string* errorText) {
    std::vector<std::string> words = splitCommandLine(line);
    if (words.empty()) {
        if (errorText) *errorText = "empty command line";
        return -1;
    }
    // The program may be named by a host path.
    if (words[0].find_first_of("\\/") != std::string::npos) words[0] = nativePath(words[0]);

    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    pid_t child = 0;
    SpawnAttributes attributes;
    const int spawnError = ::posix_spawnp(&child, argv[0], nullptr, attributes.get(), argv.data(), environ);
    if (spawnError != 0) {
        if (errorText) *errorText = std::strerror(spawnError);
        return -1;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            if (errorText) *errorText = std::strerror(errno);
            return -1;
        }
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // Ended by a signal: report it the way shells do, never as success.
    return 128 + WTERMSIG(status);
}

}  // namespace platform
