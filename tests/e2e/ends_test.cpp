// Ends asked for from outside: a signal to a running Q-RELAY, or a console event to the Windows
// program, ends the run the way Escape does, with the bases saved and the log closed, even while a
// server keeps it waiting.
#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/E2eSupport.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/TestHost.h"
#include "tests/support/servers/Shell.h"

namespace fs = std::filesystem;

namespace {

std::string multiLine(const std::vector<std::string>& lines) {
    std::string bytes;
    for (const std::string& line : lines) bytes += line + "\r\n";
    return bytes + ".\r\n";
}

// A POP3 server with two messages kept on the server that hands out the first and then says
// nothing more: the fetch stalls at the second.
ScriptStep pop3StallingAtTheSecondMessage() {
    return script::serve([](const std::string& line) -> ScriptStep::Answer {
        const std::string header = "Subject: one\r\nMessage-ID: <one@example.net>";
        if (line == "STAT") return {"+OK 2 200\r\n"};
        if (line == "UIDL") return {"+OK\r\n" + multiLine({"1 uid-one", "2 uid-two"})};
        if (line.starts_with("LIST")) return {"+OK " + line.substr(5) + " 100\r\n"};
        if (line == "TOP 1 0") return {"+OK 100\r\n" + multiLine({header})};
        if (line == "RETR 1") return {"+OK 100\r\n" + multiLine({header, "", "body"})};
        if (line == "QUIT") return {"+OK\r\n", ScriptStep::Answer::Then::End};
        if (line.starts_with("TOP 2") || line.starts_with("RETR 2")) return {""};   // the stall
        return {"+OK\r\n"};
    });
}

// The process of the program copied into directory, found by its executable; 0 when none runs.
pid_t runningProgram(const fs::path& executable) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        std::error_code ignored;
        fs::path exe = fs::read_symlink(entry.path() / "exe", ignored);
        if (!ignored && exe == executable) return static_cast<pid_t>(std::stol(entry.path().filename().string()));
    }
    return 0;
}

// Runs a fetch that stalls at its second message, asks for the end with request once it stalls,
// and checks that the run ended in order, logging requestName, with the bases saved.
void expectAnOrderlyEndOfAStalledFetch(Target target, const std::function<void(const TestHost&)>& request,
                                       const std::string& requestName) {
    TestHost host{HostKind::Brightwell2};
    host.writeFile("SPOOL/.keep", "");
    host.removeFile("SPOOL/.keep");
    ScriptedServer server({script::sendLine("+OK ready"), pop3StallingAtTheSecondMessage()}, 60000);
    host.configure("MAIN.BFG", {"Pop3Server=127.0.0.1", "Pop3Port=" + std::to_string(server.port()),
                                "Pop3User=ann", "Pop3Pass=secret", "Pop3Keep=Y", "Pop3TimeOut=120",
                                "Pop3Envelope=reader@example.net"});

    auto run = std::async(std::launch::async, [&host, target] { return runAgent(host, target, "MAIN.BFG /NOSMTP /NONEWS"); });
    auto stalled = [&server] {
        for (const std::string& line : server.received())
            if (line.starts_with("TOP 2") || line.starts_with("RETR 2")) return true;
        return false;
    };
    for (int waited = 0; waited < 60000 && !stalled(); waited += 50)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(stalled()) << host.readFile("LOG/TAVO.LOG");
    request(host);

    // The server would keep it waiting for two minutes; the run ends long before.
    ASSERT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    RunResult result = run.get();
    std::string log = host.readFile("LOG/TAVO.LOG");
    EXPECT_TRUE(result.exitCode == 0 || result.exitCode == 1) << result.exitCode << "\n" << log;
    EXPECT_NE(log.find("End requested by the system (" + requestName + ")"), std::string::npos) << log;
    EXPECT_NE(log.find("All Connections closed to end in time"), std::string::npos) << log;
    EXPECT_TRUE(log.ends_with("  BWAGENT  : END\r\n")) << log;
    // The message fetched before the stall is in the spool once and remembered by both bases.
    std::vector<std::string> spool;
    for (const auto& entry : fs::directory_iterator(host.pathOf("SPOOL"))) spool.push_back(entry.path().filename().string());
    EXPECT_EQ(spool.size(), 1u) << log;
    EXPECT_NE(host.readFile("E-MAIL.UID").find("uid-one"), std::string::npos) << log;
    EXPECT_NE(host.readFile("E-MAIL.IDX").find("<one@example.net>"), std::string::npos) << log;
}

struct SignalCase {
    int signalNumber;
    const char* name;
};

class OutsideEndTest : public testing::TestWithParam<SignalCase> {};

TEST_P(OutsideEndTest, ASignalInAStalledFetchEndsTheRunWithTheBasesSaved) {
    expectAnOrderlyEndOfAStalledFetch(Target::Native, [](const TestHost& host) {
        const fs::path executable = fs::path(host.path()) / fs::path(programFile(Target::Native, "Q-RELAY")).filename();
        pid_t program = runningProgram(executable);
        ASSERT_NE(program, 0) << "the program is not running";
        ASSERT_EQ(::kill(program, GetParam().signalNumber), 0);
    }, GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Signals, OutsideEndTest,
                         testing::Values(SignalCase{SIGTERM, "SIGTERM"}, SignalCase{SIGHUP, "SIGHUP"},
                                         SignalCase{SIGINT, "SIGINT"}),
                         [](const testing::TestParamInfo<SignalCase>& row) { return std::string(row.param.name); });

// The Windows program under wine: the console events reach it as the system delivers them, on a
// thread started in it at the system's control routine, which is held until the run has ended.
struct ConsoleEventCase {
    const char* word;   // for the probe
    const char* name;
};

void PrintTo(const ConsoleEventCase& row, std::ostream* out) { *out << row.name; }

class ConsoleEndTest : public testing::TestWithParam<ConsoleEventCase> {};

TEST_P(ConsoleEndTest, AConsoleEventInAStalledFetchEndsTheRunWithTheBasesSaved) {
    SKIP_UNLESS_BUILT(Target::Win32);
    expectAnOrderlyEndOfAStalledFetch(Target::Win32, [](const TestHost& host) {
        std::string windowsPath = "Z:" + host.path() + fs::path(programFile(Target::Win32, "Q-RELAY")).filename().string();
        std::replace(windowsPath.begin(), windowsPath.end(), '/', '\\');
        std::string output;
        int status = runCapturing("WINEDEBUG=-all wine " + shellQuoted(QRELAY_WIN32_CONSOLE_EVENT_PROBE) + " " +
                                      shellQuoted(windowsPath) + " " + GetParam().word + " </dev/null",
                                  output);
        // The routine came back, and only once the run had ended: the handler held it till then.
        EXPECT_EQ(status, 0) << output;
        EXPECT_TRUE(host.readFile("LOG/TAVO.LOG").ends_with("  BWAGENT  : END\r\n")) << host.readFile("LOG/TAVO.LOG");
    }, GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Events, ConsoleEndTest,
                         testing::Values(ConsoleEventCase{"close", "CTRL_CLOSE_EVENT"},
                                         ConsoleEventCase{"logoff", "CTRL_LOGOFF_EVENT"},
                                         ConsoleEventCase{"shutdown", "CTRL_SHUTDOWN_EVENT"}),
                         [](const testing::TestParamInfo<ConsoleEventCase>& row) { return std::string(row.param.word); });

}  // namespace
