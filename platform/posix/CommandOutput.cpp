/*
 * Runs a command line through the user's shell, with its output on a pipe, and returns what it
 * wrote, judged together with its exit code. CommandStart sets up the child's descriptors, process
 * group and signals before the spawn. The parent then reads the pipe until end of output or the
 * deadline, keeping at most maxBytes. reaped waits for the child within the same deadline. On
 * timeout the whole process group is killed and the result reports TimedOut.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/CommandOutputJudgement.h"
#include "platform/Platform.h"

extern char** environ;

namespace platform {

namespace {

long long nowMs() {
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The command's own process group, its output on a pipe, nothing on its input and error output,
// the signals this process ignores given back their defaults.
class CommandStart {
public:
    // Descriptor 0 and descriptor 2 become /dev/null, and outputFd becomes descriptor 1. Setting
    // the process group to 0 gives the child a group of its own, so a later kill of the negative
    // pid reaches it and everything it starts.
    CommandStart(int outputFd) {
        ::posix_spawn_file_actions_init(&actions_);
        ::posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
        ::posix_spawn_file_actions_adddup2(&actions_, outputFd, 1);
        ::posix_spawn_file_actions_addopen(&actions_, 2, "/dev/null", O_WRONLY, 0);
        ::posix_spawnattr_init(&attributes_);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        ::posix_spawnattr_setsigdefault(&attributes_, &defaults);
        ::posix_spawnattr_setpgroup(&attributes_, 0);
        ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    }
    ~CommandStart() {
        ::posix_spawnattr_destroy(&attributes_);
        ::posix_spawn_file_actions_destroy(&actions_);
    }
    CommandStart(const CommandStart&) = delete;
    CommandStart& operator=(const CommandStart&) = delete;

    // The strings are copied because argv needs non-const char pointers. With SHELL unset or
    // empty, /bin/sh runs the command with -c.
    int spawn(pid_t& child, const std::string& commandLine) {
        std::string shell = environmentVariable("SHELL");
        if (shell.empty()) shell = "/bin/sh";
        std::string dashC = "-c";
        std::string command = commandLine;
        char* argv[] = {shell.data(), dashC.data(), command.data(), nullptr};
        return ::posix_spawn(&child, shell.c_str(), &actions_, &attributes_, argv, environ);
    }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

// Waits for the child until the deadline; false when it is still running then.
bool reaped(pid_t child, long long deadline, int& status) {
    for (;;) {
        pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) return true;
        // Any waitpid failure other than EINTR counts as reaped, as there is then no child left to
        // wait for.
        if (done < 0 && errno != EINTR) return true;
        if (nowMs() >= deadline) return false;
        ::usleep(5000);
    }
}

}  // namespace

CommandOutput firstLineOfCommand(const std::string& commandLine, int timeoutMs, std::size_t maxBytes) {
    CommandOutput failed;
    int pipeFds[2];
    // O_CLOEXEC keeps the read end out of the child, while the dup2 onto descriptor 1 gives the
    // child a copy that stays open.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        failed.errorText = std::strerror(errno);
        return failed;
    }
    pid_t child = 0;
    int spawnError = CommandStart(pipeFds[1]).spawn(child, commandLine);
    ::close(pipeFds[1]);
    if (spawnError != 0) {
        ::close(pipeFds[0]);
        failed.errorText = std::strerror(spawnError);
        return failed;
    }

    const long long deadline = nowMs() + timeoutMs;
    std::string collected;
    bool timedOut = false;
    char buffer[4096];
    for (;;) {
        long long left = deadline - nowMs();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd readable {pipeFds[0], POLLIN, 0};
        int ready = ::poll(&readable, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        // A poll that timed out loops back to the deadline check.
        if (ready <= 0) continue;
        ssize_t count = ::read(pipeFds[0], buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;   // the end of its output
        // Bytes past maxBytes are still read and then dropped, so the command never blocks on a
        // full pipe. For example, with maxBytes 100, 98 collected and 10 read, only 2 are
        // appended.
        std::size_t room = maxBytes > collected.size() ? maxBytes - collected.size() : 0;
        collected.append(buffer, std::min(room, static_cast<std::size_t>(count)));
    }
    ::close(pipeFds[0]);
    std::memset(buffer, 0, sizeof buffer);

    int status = 0;
    if (timedOut || !reaped(child, deadline, status)) {
        // The group holds the command and whatever it started.
        ::kill(-child, SIGKILL);
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
        judgedOutput(collected, 0);
        CommandOutput output;
        output.end = CommandEnd::TimedOut;
        return output;
    }
    // A command ended by a signal gets 128 plus the signal number, so SIGKILL (9) gives 137.
    int exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return judgedOutput(collected, exitCode);
}

}  // namespace platform
