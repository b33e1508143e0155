// Q-LAUNCH end to end: the real program, native and the Windows build under wine, starting the
// launch probe (a small program that writes a marker file after a delay).

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/E2eSupport.h"

namespace fs = std::filesystem;

namespace {

std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string fileText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::vector<std::string> outputLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// A scratch directory holding a subdirectory whose name has a blank, removed at the end of the test.
class ScratchDirectory {
public:
    ScratchDirectory() {
        std::string pattern = (fs::temp_directory_path() / "qlaunch-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create " + pattern);
        path_ = pattern;
        fs::create_directory(path_ / "launch dir");
    }
    ~ScratchDirectory() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

class LauncherTest : public testing::TestWithParam<Target> {
protected:
    Target target() const { return GetParam(); }

    fs::path probeProgram() const {
        return target() == Target::Native ? fs::path(QRELAY_LAUNCH_PROBE) : fs::path(QRELAY_WIN32_LAUNCH_PROBE);
    }

    // A path as the launched program's system writes it: Linux paths natively; under wine the
    // drive Z: that maps the Linux root.
    std::string systemPath(const fs::path& path) const {
        if (target() == Target::Native) return path.string();
        std::string windowsPath = "Z:" + path.string();
        for (char& c : windowsPath)
            if (c == '/') c = '\\';
        return windowsPath;
    }

    // Runs Q-LAUNCH with these program arguments. On Windows the system hands the launcher its
    // command line as typed, and wine builds that line from the words, quoting those with blanks.
    // Natively the words arrive joined by blanks, so the caller passes the command line itself,
    // quotes included, as one word.
    RunResult runLauncher(const std::vector<std::string>& words, const std::string& commandLine) const {
        RunResult result;
        fs::path outputBase = scratch_.path() / "launcher";
        // The scratch directory is the current directory; the started program inherits it.
        std::string command = "cd " + shellQuoted(scratch_.path().string()) + " && env";
        if (target() == Target::Win32) command += " WINEDEBUG=-all";
        command += " timeout -k 10 300";
        if (target() == Target::Win32) command += " wine";
        command += " " + shellQuoted(programFile(target(), "Q-LAUNCH"));
        if (target() == Target::Win32) {
            for (const std::string& word : words) command += " " + shellQuoted(word);
        } else if (!commandLine.empty()) {
            command += " " + shellQuoted(commandLine);
        }
        command += " </dev/null >" + shellQuoted(outputBase.string() + ".out") + " 2>" +
                   shellQuoted(outputBase.string() + ".err");
        int status = std::system(command.c_str());
        if (status != -1 && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
        result.output = fileText(outputBase.string() + ".out");
        result.errors = fileText(outputBase.string() + ".err");
        return result;
    }

    // Command line words and the same as one Windows-style command line.
    RunResult runLauncher(const std::vector<std::string>& words) const {
        std::string commandLine;
        for (const std::string& word : words) {
            if (!commandLine.empty()) commandLine += ' ';
            commandLine += word.find(' ') == std::string::npos ? word : "\"" + word + "\"";
        }
        return runLauncher(words, commandLine);
    }

    ScratchDirectory scratch_;
};

// The banner and usage as the first four lines, laid out for a console of the given width: each
// banner line is its text, blanks, and a notice that ends at the right edge.
void expectBannerAndUsage(const std::vector<std::string>& lines, std::size_t consoleWidth) {
    ASSERT_GE(lines.size(), 4u);
    struct BannerLine { std::string text; std::size_t fieldWidth; };
    const BannerLine expected[] = {{"RIZavaz/Win32 v2.90g", 56}, {"GUI-Application Running Utility", 60}};
    for (std::size_t index = 0; index < 2; ++index) {
        const std::string& line = lines[index];
        EXPECT_EQ(line.size(), consoleWidth) << line;
        ASSERT_EQ(line.rfind(expected[index].text, 0), 0u) << line;
        std::string rest = line.substr(expected[index].text.size());
        std::string notice = rest.substr(std::min(rest.find_first_not_of(' '), rest.size()));
        EXPECT_FALSE(notice.empty()) << line;
        EXPECT_LE(notice.size(), expected[index].fieldWidth) << line;
        EXPECT_NE(line.back(), ' ') << line;
    }
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], "Usage: Q-LAUNCH <GUI-Application>");
}

TEST_P(LauncherTest, WithoutArgumentsPrintsBannerAndUsageOnly) {
    SKIP_UNLESS_BUILT(target());
    RunResult run = runLauncher({}, "");
    EXPECT_EQ(run.exitCode, 0) << run.errors;

    // Redirected output has no console: the banner is laid out for 80 columns.
    std::vector<std::string> lines = outputLines(run.output);
    EXPECT_EQ(lines.size(), 4u) << run.output;
    expectBannerAndUsage(lines, 80);
}

TEST_P(LauncherTest, OnAConsoleTheBannerFillsTheConsoleWidth) {
    SKIP_UNLESS_BUILT(target());
    ASSERT_EQ(std::system("command -v tmux >/dev/null 2>&1"), 0) << "tmux is needed for a real console";
    // A detached pane of 100 columns on a tmux server of this test's own, ended by the guard.
    struct TmuxServer {
        std::string socket = "qlaunch-test-" + std::to_string(::getpid());
        std::string tmux() const { return "tmux -L " + socket + " "; }
        ~TmuxServer() { (void)std::system((tmux() + "kill-server >/dev/null 2>&1").c_str()); }
    } server;
    std::string program = shellQuoted(programFile(target(), "Q-LAUNCH"));
    if (target() == Target::Win32) program = "env WINEDEBUG=-all wine " + program;
    const std::string endMark = "LAUNCH-ENDED";
    std::string paneCommand = program + "; echo " + endMark + "; sleep 600";
    ASSERT_EQ(std::system((server.tmux() + "new-session -d -x 100 -y 20 " + shellQuoted(paneCommand)).c_str()), 0);

    // Wait for the end mark (the deadline only keeps a broken run from hanging the suite).
    std::vector<std::string> rows;
    for (int attempt = 0; attempt < 1200; ++attempt) {
        rows.clear();
        if (FILE* capture = ::popen((server.tmux() + "capture-pane -p").c_str(), "r")) {
            char buffer[512];
            std::string text;
            while (std::fgets(buffer, sizeof buffer, capture)) text += buffer;
            ::pclose(capture);
            rows = outputLines(text);
        }
        if (std::find(rows.begin(), rows.end(), endMark) != rows.end()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_NE(std::find(rows.begin(), rows.end(), endMark), rows.end()) << "Q-LAUNCH did not end";
    expectBannerAndUsage(rows, 100);
}

TEST_P(LauncherTest, ReturnsOnlyAfterTheStartedProgramHasEnded) {
    SKIP_UNLESS_BUILT(target());
    fs::path marker = scratch_.path() / "ended.txt";
    RunResult run = runLauncher({systemPath(probeProgram()), systemPath(marker), "1500", "done"});

    // The probe writes its marker only after its delay; had the launcher returned when the
    // program started, the marker would not be there yet.
    EXPECT_TRUE(fs::exists(marker)) << run.output << run.errors;
    EXPECT_EQ(fileText(marker), "done\n");
    EXPECT_EQ(run.exitCode, 0) << "the probe's own exit code 3 is not passed on; " << run.errors;
    EXPECT_EQ(run.output, "") << "no banner when a program is given";
}

TEST_P(LauncherTest, PassesAQuotedProgramPathWithBlanksThroughUnchanged) {
    SKIP_UNLESS_BUILT(target());
    fs::path probeCopy = scratch_.path() / "launch dir" / probeProgram().filename();
    fs::copy_file(probeProgram(), probeCopy);
    // A marker named without a directory lands in the current directory the probe inherited.
    fs::path marker = scratch_.path() / "arguments.txt";
    RunResult run = runLauncher({systemPath(probeCopy), "arguments.txt", "0", "two words", "plain"});

    EXPECT_EQ(run.exitCode, 0) << run.errors;
    ASSERT_TRUE(fs::exists(marker)) << run.output << run.errors;
    EXPECT_EQ(fileText(marker), "two words\nplain\n") << "quoted arguments keep their blanks";
}

TEST_P(LauncherTest, AProgramThatCannotBeStartedIsReportedAsAFailure) {
    SKIP_UNLESS_BUILT(target());
    fs::path missing = scratch_.path() / "launch dir" / "no such program.exe";
    RunResult run = runLauncher({systemPath(missing), "argument"});

    EXPECT_NE(run.exitCode, 0);
    EXPECT_NE(run.errors.find("Q-LAUNCH: cannot start "), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find("no such program.exe"), std::string::npos) << run.errors;
    EXPECT_EQ(run.output, "");
}

INSTANTIATE_TEST_SUITE_P(Targets, LauncherTest, testing::ValuesIn(allTargets()), TargetParamName());

}  // namespace
