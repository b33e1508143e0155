/*
 * Finds and runs the built programs of either target. programFile maps a target and a program name
 * to the built file, runProgram copies that file into a directory and runs it through the shell
 * with its two output streams captured in temporary files, and runAgent does this for Q-RELAY
 * inside a host installation. StartedAgent instead forks and execs Q-RELAY without waiting,
 * keeping its pid and wait status so that running, kill, wait and the destructor reap it only
 * once.
 */
#include "tests/e2e/E2eSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/Text.h"
#include "tests/support/TestHost.h"

namespace fs = std::filesystem;

std::string targetName(Target target) { return target == Target::Native ? "Native" : "Win32"; }

bool targetBuilt(Target target) {
    // Win32 counts as built only when QRELAY_WIN32_DIR was given a non-empty path when this binary
    // was compiled.
    return target == Target::Native || std::string_view(QRELAY_WIN32_DIR).size() > 0;
}

std::vector<Target> allTargets() { return {Target::Native, Target::Win32}; }

std::string programFile(Target target, std::string_view program) {
    if (target == Target::Native) return (fs::path(QRELAY_NATIVE_DIR) / std::string(program)).string();
    // The Windows build's files carry the .EXE suffix, so "Q-RELAY" becomes "<win32
    // dir>/Q-RELAY.EXE".
    return (fs::path(QRELAY_WIN32_DIR) / (std::string(program) + ".EXE")).string();
}

RunResult runProgram(Target target, std::string_view program, const std::string& directory,
                     const std::string& arguments, const Environment& environment,
                     bool copyIntoDirectory) {
    RunResult result;
    fs::path source = programFile(target, program);
    fs::path executable = source;
    if (copyIntoDirectory) {
        executable = fs::path(directory) / source.filename();
        std::error_code error;
        fs::copy_file(source, executable, fs::copy_options::overwrite_existing, error);
        // A failed copy returns before anything runs, so exitCode stays -1 and errors holds the
        // reason.
        if (error) {
            result.errors = "cannot copy " + source.string() + ": " + error.message();
            return result;
        }
    }

    // The outputs go beside the directory, so that they never appear in listings of it.
    static int runNumber = 0;
    // The pid keeps concurrent test processes apart, and the counter keeps successive runs of one
    // process apart.
    fs::path outputBase = fs::temp_directory_path() /
                          ("qrelay-run-" + std::to_string(::getpid()) + "-" + std::to_string(runNumber++));
    fs::path outputFile = outputBase.string() + "-out";
    fs::path errorFile = outputBase.string() + "-err";

    // The shell changes into the directory, and env sets the variables for this command alone;
    // WINEDEBUG=-all silences wine's own messages.
    std::string command = "cd " + shellQuoted(directory) + " && env";
    if (target == Target::Win32) command += " WINEDEBUG=-all";
    for (const auto& [name, value] : environment) command += " " + shellQuoted(name + "=" + value);
    // timeout sends TERM after 300 seconds and KILL 10 seconds after that.
    command += " timeout -k 10 300";
    if (target == Target::Win32) command += " wine";
    command += " " + shellQuoted(executable.string());
    // Each blank-separated word is quoted on its own, so "a  b" gives two arguments and no word is
    // read by the shell.
    for (const std::string& word : blankFields(arguments)) command += " " + shellQuoted(word);
    command += " </dev/null >" + shellQuoted(outputFile.string()) + " 2>" + shellQuoted(errorFile.string());

    int status = std::system(command.c_str());
    // Only a normal exit sets exitCode; a failed system call or a shell ended by a signal leaves
    // it at -1.
    if (status != -1 && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    result.output = slurp(outputFile);
    result.errors += slurp(errorFile);
    // A failure to remove the output files does not change the result.
    std::error_code ignored;
    fs::remove(outputFile, ignored);
    fs::remove(errorFile, ignored);
    return result;
}

RunResult runAgent(const TestHost& host, Target target, const std::string& arguments,
                   const Environment& environment) {
    return runProgram(target, "Q-RELAY", host.path(), arguments, environment, true);
}

StartedAgent::StartedAgent(const TestHost& host, Target target, const std::string& arguments) {
    fs::path source = programFile(target, "Q-RELAY");
    fs::path executable = fs::path(host.path()) / source.filename();
    std::error_code error;
    fs::copy_file(source, executable, fs::copy_options::overwrite_existing, error);
    // A failed copy leaves pid_ at -1, so started() is false and running, kill and wait return at
    // once.
    if (error) return;

    // Everything the child needs is made before the fork: after it, only exec and plain calls.
    std::vector<std::string> words;
    if (target == Target::Win32) words.push_back("wine");
    words.push_back(executable.string());
    for (const std::string& word : blankFields(arguments)) words.push_back(word);
    std::vector<std::string> variables;
    // The parent's environment is passed on, with any WINEDEBUG entry replaced by -all for both
    // targets.
    for (char** variable = environ; *variable != nullptr; ++variable)
        if (std::strncmp(*variable, "WINEDEBUG=", 10) != 0) variables.emplace_back(*variable);
    variables.emplace_back("WINEDEBUG=-all");
    std::vector<char*> argv, envp;
    // argv and envp point into words and variables, which stay alive and unchanged in the child
    // until exec.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    const std::string directory = host.path();

    pid_ = ::fork();
    if (pid_ == 0) {
        int nothing = ::open("/dev/null", O_RDWR);
        // The child stops with status 127 through _exit, so no destructor or buffered output of
        // the parent runs twice; /dev/null then becomes its stdin, stdout and stderr.
        if (nothing < 0 || ::chdir(directory.c_str()) != 0) ::_exit(127);
        ::dup2(nothing, 0);
        ::dup2(nothing, 1);
        ::dup2(nothing, 2);
        ::execvpe(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
}

StartedAgent::~StartedAgent() {
    if (started() && running()) kill();
}

bool StartedAgent::running() {
    if (!started() || ended_) return false;
    // Any result other than pid_ (0 while the child still runs) counts as running; once the child
    // is reaped, ended_ stops later calls from waiting on that pid again.
    if (::waitpid(pid_, &status_, WNOHANG) != pid_) return true;
    ended_ = true;
    return false;
}

std::string StartedAgent::processName() const {
    // The comm file ends in a newline, which is trimmed off.
    std::string name = slurp("/proc/" + std::to_string(pid_) + "/comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

bool StartedAgent::kill() {
    // Only a child that running() still finds is signalled, so a pid that has already been reaped
    // is never killed.
    if (!running()) return false;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
    ended_ = true;
    return true;
}

int StartedAgent::wait(int timeoutMs) {
    // Polling every 20 ms means the default of 300000 ms takes up to 15000 checks.
    for (int waited = 0; running() && waited < timeoutMs; waited += 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (running()) kill();
    // After a kill, status_ records an end by signal, so WIFEXITED fails and -1 is returned.
    if (!started() || !WIFEXITED(status_)) return -1;
    return WEXITSTATUS(status_);
}
