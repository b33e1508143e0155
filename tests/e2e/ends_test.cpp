// Ends asked for from outside: a signal to a running Q-RELAY ends the run the way Escape does,
// with the bases saved and the log closed, even while a server keeps it waiting.
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/E2eSupport.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/TestHost.h"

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

struct SignalCase {
    int signalNumber;
    const char* name;
};

class OutsideEndTest : public testing::TestWithParam<SignalCase> {};

TEST_P(OutsideEndTest, ASignalInAStalledFetchEndsTheRunWithTheBasesSaved) {
    TestHost host{HostKind::Brightwell2};
    host.writeFile("SPOOL/.keep", "");
    host.removeFile("SPOOL/.keep");
    ScriptedServer server({script::sendLine("+OK ready"), pop3StallingAtTheSecondMessage()}, 60000);
    host.configure("MAIN.BFG", {"Pop3Server=127.0.0.1", "Pop3Port=" + std::to_string(server.port()),
                                "Pop3User=ann", "Pop3Pass=secret", "Pop3Keep=Y", "Pop3TimeOut=120",
                                "Pop3Envelope=reader@example.net"});

    auto run = std::async(std::launch::async, [&host] { return runAgent(host, Target::Native, "MAIN.BFG /NOSMTP /NONEWS"); });
    const fs::path executable = fs::path(host.path()) / fs::path(programFile(Target::Native, "Q-RELAY")).filename();
    auto stalled = [&server] {
        for (const std::string& line : server.received())
            if (line.starts_with("TOP 2") || line.starts_with("RETR 2")) return true;
        return false;
    };
    pid_t program = 0;
    for (int waited = 0; waited < 30000 && (program == 0 || !stalled()); waited += 50) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (program == 0) program = runningProgram(executable);
    }
    ASSERT_NE(program, 0) << "the program did not start";
    ASSERT_TRUE(stalled()) << host.readFile("LOG/TAVO.LOG");
    ASSERT_EQ(::kill(program, GetParam().signalNumber), 0);

    // The server would keep it waiting for two minutes; the run ends long before.
    ASSERT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    RunResult result = run.get();
    std::string log = host.readFile("LOG/TAVO.LOG");
    EXPECT_TRUE(result.exitCode == 0 || result.exitCode == 1) << result.exitCode << "\n" << log;
    EXPECT_NE(log.find("End requested by the system (" + std::string(GetParam().name) + ")"), std::string::npos) << log;
    EXPECT_NE(log.find("All Connections closed to end in time"), std::string::npos) << log;
    EXPECT_TRUE(log.ends_with("  BWAGENT  : END\r\n")) << log;
    // The message fetched before the stall is in the spool once and remembered by both bases.
    std::vector<std::string> spool;
    for (const auto& entry : fs::directory_iterator(host.pathOf("SPOOL"))) spool.push_back(entry.path().filename().string());
    EXPECT_EQ(spool.size(), 1u) << log;
    EXPECT_NE(host.readFile("E-MAIL.UID").find("uid-one"), std::string::npos) << log;
    EXPECT_NE(host.readFile("E-MAIL.IDX").find("<one@example.net>"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Signals, OutsideEndTest,
                         testing::Values(SignalCase{SIGTERM, "SIGTERM"}, SignalCase{SIGHUP, "SIGHUP"},
                                         SignalCase{SIGINT, "SIGINT"}),
                         [](const testing::TestParamInfo<SignalCase>& row) { return std::string(row.param.name); });

}  // namespace
