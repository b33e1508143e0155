// Running the real programs in temporary host installations: the native build directly, the
// Windows build under wine.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/servers/Shell.h"

class TestHost;

enum class Target { Native, Win32 };

// "Native" or "Win32", for test names.
std::string targetName(Target target);
// Native always; Win32 only when the Windows build directory is known to this test binary.
bool targetBuilt(Target target);
// Both targets, for INSTANTIATE_TEST_SUITE_P; tests call skipUnlessBuilt first.
std::vector<Target> allTargets();
// So that CTest lists "GetParam() = Win32" rather than the enum's bytes.
inline void PrintTo(Target target, std::ostream* out) { *out << targetName(target); }
struct TargetParamName {
    std::string operator()(const testing::TestParamInfo<Target>& info) const { return targetName(info.param); }
};
#define SKIP_UNLESS_BUILT(target) \
    do { if (!targetBuilt(target)) GTEST_SKIP() << "no Windows build configured"; } while (0)


struct RunResult {
    int exitCode = -1;       // -1 when the program could not be run or was killed
    std::string output;      // standard output
    std::string errors;      // standard error
};

using Environment = std::vector<std::pair<std::string, std::string>>;

// The built program file of a target: program is "Q-RELAY" or "Q-LAUNCH".
std::string programFile(Target target, std::string_view program);

// Copies the program into directory (when copyIntoDirectory) and runs it there by its full path,
// with directory as the current directory. arguments is split at blanks into separate arguments,
// so the program sees them joined by single blanks. Standard input is empty. A run that takes
// longer than five minutes is killed.
RunResult runProgram(Target target, std::string_view program, const std::string& directory,
                     const std::string& arguments, const Environment& environment = {},
                     bool copyIntoDirectory = true);

// Runs Q-RELAY inside the host installation.
RunResult runAgent(const TestHost& host, Target target, const std::string& arguments,
                   const Environment& environment = {});

// Q-RELAY started inside the host installation without waiting for it (copied in and run as
// runAgent runs it, its output discarded), for tests that end it from outside. The Windows build
// runs under wine in a process of its own: killing it kills the Windows program itself.
class StartedAgent {
public:
    StartedAgent(const TestHost& host, Target target, const std::string& arguments);
    // A program still running is killed.
    ~StartedAgent();
    StartedAgent(const StartedAgent&) = delete;
    StartedAgent& operator=(const StartedAgent&) = delete;

    bool started() const { return pid_ > 0; }
    // Whether it still runs (a program that has ended is collected).
    bool running();
    // The name its process runs under now (its comm): under wine, whose loader turns into the
    // Windows program, the program file's name too, so a kill reaches the program itself.
    std::string processName() const;
    // SIGKILL, then waits for the end; true when the kill found it running.
    bool kill();
    // Waits for the end (killing it after timeoutMs); its exit code, -1 when killed.
    int wait(int timeoutMs = 300000);

private:
    int pid_ = -1;
    int status_ = -1;
    bool ended_ = false;
};
