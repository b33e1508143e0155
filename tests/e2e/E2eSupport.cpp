#include "tests/e2e/E2eSupport.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/Text.h"
#include "tests/support/TestHost.h"

namespace fs = std::filesystem;

std::string targetName(Target target) { return target == Target::Native ? "Native" : "Win32"; }

bool targetBuilt(Target target) {
    return target == Target::Native || std::string_view(QRELAY_WIN32_DIR).size() > 0;
}

std::vector<Target> allTargets() { return {Target::Native, Target::Win32}; }

std::string programFile(Target target, std::string_view program) {
    if (target == Target::Native) return (fs::path(QRELAY_NATIVE_DIR) / std::string(program)).string();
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
        if (error) {
            result.errors = "cannot copy " + source.string() + ": " + error.message();
            return result;
        }
    }

    // The outputs go beside the directory, so that they never appear in listings of it.
    static int runNumber = 0;
    fs::path outputBase = fs::temp_directory_path() /
                          ("qrelay-run-" + std::to_string(::getpid()) + "-" + std::to_string(runNumber++));
    fs::path outputFile = outputBase.string() + "-out";
    fs::path errorFile = outputBase.string() + "-err";

    std::string command = "cd " + shellQuoted(directory) + " && env";
    if (target == Target::Win32) command += " WINEDEBUG=-all";
    for (const auto& [name, value] : environment) command += " " + shellQuoted(name + "=" + value);
    command += " timeout -k 10 300";
    if (target == Target::Win32) command += " wine";
    command += " " + shellQuoted(executable.string());
    for (const std::string& word : blankFields(arguments)) command += " " + shellQuoted(word);
    command += " </dev/null >" + shellQuoted(outputFile.string()) + " 2>" + shellQuoted(errorFile.string());

    int status = std::system(command.c_str());
    if (status != -1 && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    result.output = slurp(outputFile);
    result.errors += slurp(errorFile);
    std::error_code ignored;
    fs::remove(outputFile, ignored);
    fs::remove(errorFile, ignored);
    return result;
}

RunResult runAgent(const TestHost& host, Target target, const std::string& arguments,
                   const Environment& environment) {
    return runProgram(target, "Q-RELAY", host.path(), arguments, environment, true);
}
