// Q-RELAY's start-up end to end: the real program in temporary host installations, natively and
// the Windows build under wine.

#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/AgentState.h"
#include "tests/e2e/E2eSupport.h"
#include "tests/support/TestHost.h"

namespace {

// Splits on '\n' and drops one trailing '\r' per line, so CRLF logs compare equal to plain
// strings. Text ending in a newline gives no empty last line, and empty text gives an empty
// vector.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Log lines with their time of day shown as "hh:mm:ss" and a header line in the default date
// style shown as "HEADER", so that whole logs can be compared.
std::vector<std::string> logLines(const std::string& text) {
    // Group 1 keeps the two-character mark in front of the time ("  ", "! ", "? ", "+ "), and only
    // the first match in a line is replaced. For example, "! 12:34:56  BWAGENT#1: x" becomes "!
    // hh:mm:ss  BWAGENT#1: x".
    static const std::regex time("^(..)[0-2][0-9]:[0-5][0-9]:[0-5][0-9]  BWAGENT");
    // Only the weekday/month date style matches. A numeric header such as "----------  05.03.2024,
    // TAVO v2.90g" stays as it is, and the debug test checks that form with its own pattern.
    static const std::regex header(
        "^----------  (Sun|Mon|Tue|Wed|Thu|Fri|Sat) [0-3][0-9] "
        "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9][0-9], TAVO v2\\.90g.*$");
    std::vector<std::string> lines = linesOf(text);
    for (std::string& line : lines) {
        // regex_match needs the whole line to match, so only a complete header line becomes
        // "HEADER". Every other line gets just its time replaced.
        if (std::regex_match(line, header))
            line = "HEADER";
        else
            line = std::regex_replace(line, time, "$1hh:mm:ss  BWAGENT", std::regex_constants::format_first_only);
    }
    return lines;
}

// Each run that ends normally leaves these two lines last in every log it writes. The expectations
// below build their wanted logs by appending them.
const std::string endLines[] = {"  hh:mm:ss  BWAGENT  : No Cps-Info available", "  hh:mm:ss  BWAGENT  : END"};

// Takes the lines by value so callers can pass a braced list and get it back with the two end
// lines added.
std::vector<std::string> withEnd(std::vector<std::string> lines) {
    lines.insert(lines.end(), std::begin(endLines), std::end(endLines));
    return lines;
}

// Gives false for logs shorter than two lines. A log cut off early therefore fails here instead of
// indexing out of range.
bool endsWithEnd(const std::vector<std::string>& lines) {
    return lines.size() >= 2 && lines[lines.size() - 2] == endLines[0] && lines.back() == endLines[1];
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Row widths are 20+24+22 = 66, 28+24+27 = 79 and 52+27 = 79 characters. The last two stop exactly
// one column short of 80.
std::vector<std::string> bannerLines() {
    return {
        "BWAgent/Win32 v2.90g" + std::string(24, ' ') + "(c) Q-RELAY developers",
        "Mail and News for Brightwell" + std::string(24, ' ') + "Compilation by Q-RELAY team",
        std::string(52, ' ') + "with C++20, Win32 and Linux",
    };
}

// Parameterised by build target; SetUp skips a target whose program was not built, so each test
// runs once per built target.
class StartupTest : public testing::TestWithParam<Target> {
protected:
    void SetUp() override { SKIP_UNLESS_BUILT(GetParam()); }

    // Forwards to runAgent with this instance's target; the environment is empty unless a test
    // adds variables.
    RunResult run(const TestHost& host, const std::string& arguments, const Environment& environment = {}) {
        return runAgent(host, GetParam(), arguments, environment);
    }
};

TEST_P(StartupTest, BannerFitsEightyColumnsWithoutAConsole) {
    TestHost host(HostKind::Brightwell2);
    RunResult result = run(host, "/NOPOP3");
    std::vector<std::string> output = linesOf(result.output);
    // The slices on the next lines take three lines, so fewer than three must stop the test here.
    ASSERT_GE(output.size(), 3u) << result.output << result.errors;
    EXPECT_EQ(std::vector<std::string>(output.begin(), output.begin() + 3), bannerLines());
    // No line reaches the last column, where a console would wrap it.
    for (const std::string& line : std::vector<std::string>(output.begin(), output.begin() + 3))
        EXPECT_LE(line.size(), 79u) << line;
}

// Usage text is the banner followed by eight fixed lines.
TEST_P(StartupTest, UsageWithoutArgumentsOrWithAQuestionMark) {
    std::vector<std::string> expected = bannerLines();
    for (const char* line : {" ", "Usage: Q-RELAY <Main Configuration> <Additional News> <Additional News> /Option",
                             " ", "       /NoPop3        - disable Pop3 Thread",
                             "       /OpenPop3Only  - Pop3 Statistic only", "       /NoSmtp        - disable Smtp Thread",
                             "       /NoNntp        - disable Nntp Threads", "       /NoPost        - disable Nntp Posting"})
        expected.push_back(line);
    // Each argument form gets a fresh host. The two log-file checks then see only what that one
    // run created: usage must write neither log.
    for (const char* arguments : {"", "?", "MAIN.BFG /?", "MAIN.BFG?"}) {
        TestHost host(HostKind::Brightwell2);
        host.configure("MAIN.BFG", {"; main"});
        RunResult result = run(host, arguments);
        EXPECT_EQ(result.exitCode, 0) << "'" << arguments << "'";
        EXPECT_EQ(linesOf(result.output), expected) << "'" << arguments << "'";
        EXPECT_FALSE(host.exists("LOG/TAVO.LOG")) << "'" << arguments << "'";
        EXPECT_FALSE(host.exists("LOG/BW-PPP.LOG")) << "'" << arguments << "'";
    }
}

// Options without any configuration name still open both logs and end them straight away.
TEST_P(StartupTest, OptionsOnlyEndAtOnceInBothLogs) {
    TestHost host(HostKind::Brightwell2);
    RunResult result = run(host, "/NOPOP3 /NoSmtp");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(logLines(host.readFile("LOG/TAVO.LOG")), withEnd({"HEADER"}));
    EXPECT_EQ(logLines(host.readFile("LOG/BW-PPP.LOG")), withEnd({"HEADER"}));
}

// The error carries worker number 1 and is identical in both logs.
TEST_P(StartupTest, MissingConfigurationIsReportedInBothLogs) {
    TestHost host(HostKind::Brightwell2);
    RunResult result = run(host, "NONE.BFG");
    EXPECT_EQ(result.exitCode, 0);
    std::vector<std::string> expected =
        withEnd({"HEADER", "! hh:mm:ss  BWAGENT#1: Error: Configurationfile 'NONE.BFG' not found!"});
    EXPECT_EQ(logLines(host.readFile("LOG/TAVO.LOG")), expected);
    EXPECT_EQ(logLines(host.readFile("LOG/BW-PPP.LOG")), expected);
}

// Nine names exceed the cap of seven. The warning has no worker number and comes before N1's
// error, and it is the only "not found" line the log holds.
TEST_P(StartupTest, NineNamesAreCappedWithOneWarning) {
    TestHost host(HostKind::Brightwell2);
    RunResult result = run(host, "N1.BFG N2.BFG N3.BFG N4.BFG N5.BFG N6.BFG N7.BFG N8.BFG N9.BFG");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(logLines(host.readFile("LOG/TAVO.LOG")),
              withEnd({"HEADER", "? hh:mm:ss  BWAGENT  : Too many threads (maximal 7 Threads)",
                       "! hh:mm:ss  BWAGENT#1: Error: Configurationfile 'N1.BFG' not found!"}));
}

// TAVOLOG=bw switches the header to the numeric date style, which logLines leaves unchanged.
// BWAGENT.DEB switches on the debug lines.
TEST_P(StartupTest, DebugRunOnBrightwellWritesEveryLineToBothLogs) {
    TestHost host(HostKind::Brightwell2);
    host.configure("MAIN.BFG", {"; main"});
    host.writeFile("BWAGENT.DEB", "");
    RunResult result = run(host, "MAIN.BFG /nosmtp", {{"TAVOLOG", "bw"}});
    EXPECT_EQ(result.exitCode, 0) << result.errors;

    std::vector<std::string> agentLog = logLines(host.readFile("LOG/TAVO.LOG"));
    std::vector<std::string> sharedLog = logLines(host.readFile("LOG/BW-PPP.LOG"));
    // Seven lines are needed for the checks below: the header, the debug line, at least three
    // worker lines and the two end lines.
    ASSERT_GE(agentLog.size(), 7u) << host.readFile("LOG/TAVO.LOG");
    ASSERT_GE(sharedLog.size(), 1u);
    static const std::regex numericHeader("^----------  [0-3][0-9]\\.[01][0-9]\\.20[0-9][0-9], TAVO v2\\.90g.*$");
    EXPECT_TRUE(std::regex_match(agentLog[0], numericHeader)) << agentLog[0];
    EXPECT_TRUE(std::regex_match(sharedLog[0], numericHeader)) << sharedLog[0];
    // The PPP log is opened before debug mode is known, so only the agent's log announces it.
    EXPECT_EQ(agentLog[1], "  hh:mm:ss  BWAGENT  : Debug-Mode activated");
    // The agent log has one extra line, the debug announcement, so its lines from index 2 on must
    // equal the shared log's lines from index 1 on.
    EXPECT_EQ(std::vector<std::string>(agentLog.begin() + 2, agentLog.end()),
              std::vector<std::string>(sharedLog.begin() + 1, sharedLog.end()));

    EXPECT_TRUE(contains(agentLog, "  hh:mm:ss  BWAGENT#0: Console Starting ..."));
    EXPECT_TRUE(contains(agentLog, "  hh:mm:ss  BWAGENT#1: Reading Brightwells RFC/PPP Configuration"));
    EXPECT_TRUE(contains(agentLog, "  hh:mm:ss  BWAGENT#0: Console: Exit requested"));
    EXPECT_TRUE(endsWithEnd(agentLog)) << host.readFile("LOG/TAVO.LOG");
}

TEST_P(StartupTest, LanthornRunLogsToTheClientLog) {
    TestHost host(HostKind::Lanthorn);
    // Client-Path names the directory that receives BWCLIENT.LOG; the doubled backslash in the
    // literal is one Windows separator.
    host.configure("MAIN.BFG", {"Client-Path=LOG\\"});
    host.writeFile("BWAGENT.DEB", "");
    // The Lanthorn host passes its own path and extension; the name is read bare, as ".BFG".
    RunResult result = run(host, "C:\\LANTHORN\\CONFIG\\MAIN.XYZ /NOPOP3");
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    // A Lanthorn run does not write the Brightwell PPP log.
    EXPECT_FALSE(host.exists("LOG/BW-PPP.LOG"));

    std::vector<std::string> agentLog = logLines(host.readFile("LOG/TAVO.LOG"));
    std::vector<std::string> clientLog = logLines(host.readFile("LOG/BWCLIENT.LOG"));
    EXPECT_TRUE(contains(agentLog, "  hh:mm:ss  BWAGENT#1: Reading Lanthorn RFC/Client Configuration"))
        << host.readFile("LOG/TAVO.LOG");
    EXPECT_TRUE(endsWithEnd(agentLog)) << host.readFile("LOG/TAVO.LOG");
    ASSERT_GE(clientLog.size(), 4u) << host.readFile("LOG/BWCLIENT.LOG");
    EXPECT_EQ(clientLog[0], "HEADER");
    EXPECT_EQ(clientLog[1], "  hh:mm:ss  BWAGENT  : Debug-Mode activated");
    // From its opening on, the client log receives every line the agent's log does.
    std::size_t tail = clientLog.size() - 2;
    // Guards the iterator arithmetic below, which would reach before the agent log's beginning if
    // tail were larger.
    ASSERT_LE(tail, agentLog.size());
    EXPECT_EQ(std::vector<std::string>(clientLog.begin() + 2, clientLog.end()),
              std::vector<std::string>(agentLog.end() - static_cast<std::ptrdiff_t>(tail), agentLog.end()));
    EXPECT_TRUE(contains(clientLog, "  hh:mm:ss  BWAGENT#0: Console: Exit requested"));
    EXPECT_TRUE(endsWithEnd(clientLog));
}

TEST_P(StartupTest, DialerMarkerEndsTheRunBeforeAnyConfigurationIsRead) {
    TestHost host(HostKind::Brightwell2);
    host.configure("MAIN.BFG", {"; main"});
    host.writeFile("BWAGENT.DEB", "");
    // With this marker file the run stops after the debug line. The logs hold no end lines, so the
    // exact vectors below leave withEnd out.
    host.writeFile("WDial.No", "");
    RunResult result = run(host, "MAIN.BFG");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(logLines(host.readFile("LOG/TAVO.LOG")),
              (std::vector<std::string>{"HEADER", "  hh:mm:ss  BWAGENT  : Debug-Mode activated",
                                        "  hh:mm:ss  BWAGENT  : no active connection!"}));
    EXPECT_EQ(logLines(host.readFile("LOG/BW-PPP.LOG")),
              (std::vector<std::string>{"HEADER", "  hh:mm:ss  BWAGENT  : no active connection!"}));
}

TEST_P(StartupTest, UnsupportedHostIsRefusedAfterAPause) {
    struct RefusedCase {
        const char* what;
        HostKind kind;
        // A negative value skips the rewrite. Zero has writeHomeConfiguration rewrite BWHOME.CFG,
        // which the case name says leaves out the version text.
        int versionColumn;   // -1: leave BWHOME.CFG as made
        bool sharedLogGetsTheEnd;
    };
    const RefusedCase cases[] = {
        {"no host at all", HostKind::None, -1, false},
        {"BWHOME.CFG without the version text", HostKind::Brightwell2, 0, true},
    };
    for (const RefusedCase& c : cases) {
        TestHost host(c.kind);
        host.configure("MAIN.BFG", {"; main"});
        // Only the second case rewrites the file; the "None" host is left without any installation
        // files.
        if (c.versionColumn >= 0) host.writeHomeConfiguration(c.versionColumn);
        RunResult result = run(host, "MAIN.BFG");
        EXPECT_EQ(result.exitCode, 0) << c.what;
        std::vector<std::string> output = linesOf(result.output);
        // Four lines are expected: the three banner lines, then the refusal text.
        ASSERT_EQ(output.size(), 4u) << c.what << "\n" << result.output;
        EXPECT_EQ(output[3], "Not supported Brightwell Version / Error reading configuration ...") << c.what;
        EXPECT_FALSE(host.exists("LOG/TAVO.LOG")) << c.what;
        if (c.sharedLogGetsTheEnd)
            EXPECT_EQ(logLines(host.readFile("LOG/BW-PPP.LOG")), withEnd({"HEADER"})) << c.what;
        else
            EXPECT_FALSE(host.exists("LOG/BW-PPP.LOG")) << c.what;
    }
}

TEST_P(StartupTest, BadInputEndsTheRunNormally) {
    struct BadInputCase {
        const char* what;
        std::function<void(TestHost&)> prepare;
        const char* arguments;
        std::vector<std::string> present;   // lines the agent's log must have
        std::vector<std::string> absent;    // texts it must not have
    };
    std::string binary;
    // A fixed sequence of 40000 bytes built from the loop index, so every run feeds the same
    // non-text file.
    for (int i = 0; i < 40000; ++i) binary += static_cast<char>((i * 7919 + i / 13) % 256);
    const std::string filterNotFound = "+ hh:mm:ss  BWAGENT  : Sievewright Configuration not found";
    // In the first case the key line starts after 16000 semicolons and CRLF, at byte 16002, and
    // ends at 16019, inside the 16024 bytes read. In the second case it starts at 16032, so the
    // filter is never looked for. For the dotted directory, no line containing "Reading",
    // "Sievewright" or "! " may appear at all.
    const BadInputCase cases[] = {
        {"filter key inside the first 16024 bytes",
         [](TestHost& host) { host.writeFile("MAIN.BFG", std::string(16000, ';') + "\r\nPPP_Killfile=X.SW\r\n"); },
         "MAIN.BFG /NOPOP3", {filterNotFound}, {}},
        {"filter key beyond the first 16024 bytes",
         [](TestHost& host) { host.writeFile("MAIN.BFG", std::string(16030, ';') + "\r\nPPP_Killfile=X.SW\r\n"); },
         "MAIN.BFG /NOPOP3", {"  hh:mm:ss  BWAGENT#1: Reading Brightwells RFC/PPP Configuration"}, {"Sievewright"}},
        {"binary configuration", [&binary](TestHost& host) { host.writeFile("MAIN.BFG", binary); },
         "MAIN.BFG /NOPOP3", {"  hh:mm:ss  BWAGENT#1: Reading Brightwells RFC/PPP Configuration"}, {}},
        {"dotted directory name",
         [](TestHost& host) { host.configure("SUB.DIR/MAIN.BFG", {"PPP_Killfile=X.SW"}); },
         "SUB.DIR\\MAIN.BFG /NOPOP3", {}, {"Reading", "Sievewright", "! "}},
        {"LOCAL.IP with short lines", [](TestHost& host) { host.writeFile("LOCAL.IP", "1.2\r\nab\r\n"); },
         "MAIN.BFG /NOPOP3", {"  hh:mm:ss  BWAGENT#1: Reading Brightwells RFC/PPP Configuration"}, {}},
    };
    // Each case gets a fresh host with debug lines on. prepare runs after the default MAIN.BFG is
    // written, so a case can replace that file.
    for (const BadInputCase& c : cases) {
        TestHost host(HostKind::Brightwell2);
        host.configure("MAIN.BFG", {"; main"});
        host.writeFile("BWAGENT.DEB", "");
        c.prepare(host);
        RunResult result = run(host, c.arguments);
        EXPECT_EQ(result.exitCode, 0) << c.what << "\n" << result.errors;
        std::string raw = host.readFile("LOG/TAVO.LOG");
        std::vector<std::string> agentLog = logLines(raw);
        EXPECT_TRUE(endsWithEnd(agentLog)) << c.what << "\n" << raw;
        for (const std::string& line : c.present) EXPECT_TRUE(contains(agentLog, line)) << c.what << ": " << line << "\n" << raw;
        // Absent texts are searched in the raw log, not the normalised lines, so they fail even as
        // part of a longer line.
        for (const std::string& text : c.absent) EXPECT_EQ(raw.find(text), std::string::npos) << c.what << ": " << text << "\n" << raw;
    }
}

TEST_P(StartupTest, MissingLogDirectoryIsTolerated) {
    TestHost host(HostKind::Brightwell2);
    host.configure("MAIN.BFG", {"; main"});
    // Without LOG the run must write no log anywhere: it may neither recreate LOG nor fall back to
    // BWCLIENT.LOG in the host root.
    host.removeDirectory("LOG");
    RunResult result = run(host, "MAIN.BFG /NOPOP3");
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(linesOf(result.output), bannerLines());
    EXPECT_FALSE(host.exists("LOG"));
    EXPECT_FALSE(host.exists("BWCLIENT.LOG"));
}

TEST_P(StartupTest, HostInADirectoryWithABlankIsFound) {
    // The directory name has an inner and a trailing blank, so a path split at blanks would lose
    // the host.
    TestHost host(HostKind::Brightwell2, "qrelay host ");
    RunResult result = run(host, "/NOPOP3");
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(linesOf(result.output), bannerLines());
    EXPECT_EQ(logLines(host.readFile("LOG/TAVO.LOG")), withEnd({"HEADER"}));
}

// Each test runs once per entry of allTargets, named by TargetParamName.
INSTANTIATE_TEST_SUITE_P(Targets, StartupTest, testing::ValuesIn(allTargets()), TargetParamName());

}  // namespace
