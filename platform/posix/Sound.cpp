/*
 * Plays a sound file in the background by starting an external command-line player found on PATH,
 * preferring aplay and falling back to paplay. Nothing happens when the file or both players are
 * missing. The player's standard streams go to /dev/null, and a detached thread collects it when
 * it ends. beep rings the terminal bell, and ansiToOem passes text to the code-page conversion.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/CodePages.h"
#include "platform/Platform.h"
#include "platform/posix/SpawnAttributes.h"

extern char** environ;

namespace platform {

namespace {

std::string findInPath(const std::string& program) {
    const std::string path = environmentVariable("PATH");
    std::size_t start = 0;
    // Running while start <= size also visits the empty entry after a trailing colon. PATH
    // "/usr/bin:" tries "/usr/bin", then "."; an empty PATH tries only ".".
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        std::string directory = path.substr(start, end - start);
        // An empty PATH entry means the current directory, as in shells.
        if (directory.empty()) directory = ".";
        const std::string candidate = directory + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

}  // namespace

void playSoundAsync(std::string_view hostPath) {
    std::string file = nativePath(hostPath);
    if (!fileExists(file)) return;
    std::string player = findInPath("aplay");
    const bool isAplay = !player.empty();
    if (!isAplay) player = findInPath("paplay");
    if (player.empty()) return;

    // The player must not write over the status screen.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string quiet = "-q";
    std::vector<char*> argv{player.data()};
    // The -q option is given only to aplay.
    if (isAplay) argv.push_back(quiet.data());
    argv.push_back(file.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    SpawnAttributes attributes;
    // posix_spawn rather than posix_spawnp, because findInPath has already produced a full path.
    const int spawnError = ::posix_spawn(&child, player.c_str(), &actions, attributes.get(), argv.data(), environ);
    // The file actions are destroyed whether or not the start succeeded.
    posix_spawn_file_actions_destroy(&actions);
    if (spawnError != 0) return;
    // Collect the player when it ends, so that it leaves no zombie; nobody waits for the sound.
    try {
        // If no thread can be started, the exception is swallowed, so playing a sound never
        // throws.
        std::thread([child]() {
            int status = 0;
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (...) {
    }
}

void beep() {
    // The bell character is written only when standard output is a terminal, so redirected output
    // gets no control character.
    if (::isatty(STDOUT_FILENO) == 1) writeOut("\a");
}

std::string ansiToOem(std::string_view text) { return convertAnsiToOem(text); }

}  // namespace platform
