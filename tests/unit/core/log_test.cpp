/*
 * Tests the agent's logging. formatLogLine builds one CRLF-ended line from a kind mark, the time,
 * the tag, an optional slot and the text, and logKindWritten holds back Trace and Debug outside
 * debug mode. treeLogText builds multi-line texts. The file functions write each line to the
 * shared and the agent file that openLogFile opened, after a header, until closeLogFiles. A
 * TestHost supplies the directory holding LOG/BW-PPP.LOG and LOG/TAVO.LOG.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/AgentState.h"
#include "core/Log.h"
#include "core/LogFiles.h"
#include "core/Text.h"
#include "core/TreeLogText.h"
#include "tests/support/TestHost.h"

namespace {

// Fixed moment for the format and date tests: 14:03:22 on 8.12.2026, with weekday 2, which the
// header date prints as Tue.
platform::LocalTime sampleTime() {
    platform::LocalTime time;
    time.year = 2026;
    time.month = 12;
    time.day = 8;
    time.weekday = 2;
    time.hour = 14;
    time.minute = 3;
    time.second = 22;
    return time;
}

// Splits text at each CRLF and drops the breaks. A text ending in CRLF gives no empty last
// element, because start then reaches size and the loop stops. For example, "a\r\nb\r\n" gives
// {"a", "b"}.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

TEST(LogLineFormatTest, PrefixTimeTagSlotMarkAndText) {
    struct FormatCase {
        LogKind kind;
        int slot;
        const char* expected;
    };
    // Each kind has its own first character; Info and Debug share the blank one. NoSlot puts two
    // spaces where "#n" would stand, so single-digit slots line up ("BWAGENT#3:" against "BWAGENT
    // :"). Slot 10 makes the line one character wider.
    const FormatCase cases[] = {
        {LogKind::Info, NoSlot, "  14:03:22  BWAGENT  : text\r\n"},
        {LogKind::Error, 3, "! 14:03:22  BWAGENT#3: text\r\n"},
        {LogKind::Warning, 0, "? 14:03:22  BWAGENT#0: text\r\n"},
        {LogKind::Trace, 1, "* 14:03:22  BWAGENT#1: text\r\n"},
        {LogKind::Step, 2, "+ 14:03:22  BWAGENT#2: text\r\n"},
        {LogKind::Message, 9, "- 14:03:22  BWAGENT#9: text\r\n"},
        {LogKind::Statistics, 10, "% 14:03:22  BWAGENT#10: text\r\n"},
        {LogKind::SessionStart, 4, "~ 14:03:22  BWAGENT#4: text\r\n"},
        {LogKind::Connection, 5, "= 14:03:22  BWAGENT#5: text\r\n"},
        {LogKind::Debug, NoSlot, "  14:03:22  BWAGENT  : text\r\n"},
    };
    for (const FormatCase& c : cases)
        EXPECT_EQ(formatLogLine("BWAGENT", "text", c.slot, c.kind, sampleTime()), c.expected)
            << "kind " << static_cast<int>(c.kind);
}

TEST(LogLineFormatTest, SingleDigitTimesArePadded) {
    platform::LocalTime time = sampleTime();
    time.hour = 7;
    time.minute = 5;
    time.second = 9;
    EXPECT_EQ(formatLogLine("BWAGENT", "END", NoSlot, LogKind::Info, time), "  07:05:09  BWAGENT  : END\r\n");
}

TEST(LogHeaderDateTest, NumericStyleOnlyForBw) {
    struct DateCase {
        const char* tavolog;
        const char* expected;
    };
    const DateCase cases[] = {
        {"BW", "08.12.2026"}, {"bw", "08.12.2026"}, {"Bw", "08.12.2026"},
        {"", "Tue 08 Dec 26"}, {"BWX", "Tue 08 Dec 26"}, {"DE", "Tue 08 Dec 26"},
    };
    // Only a value equal to BW in any letter case picks dd.mm.yyyy. Any other value, including
    // empty and BWX, gives weekday, day, month name and two-digit year.
    for (const DateCase& c : cases) EXPECT_EQ(logHeaderDate(sampleTime(), c.tavolog), c.expected) << c.tavolog;

    // 1 January 2007 checks zero padding of day and month and that the year prints as 07, not 7.
    platform::LocalTime newYear = sampleTime();
    newYear.year = 2007;
    newYear.month = 1;
    newYear.day = 1;
    newYear.weekday = 1;
    EXPECT_EQ(logHeaderDate(newYear, ""), "Mon 01 Jan 07");
    EXPECT_EQ(logHeaderDate(newYear, "BW"), "01.01.2007");
}

// Trace and Debug are the only kinds the flag gates; every other kind listed here is written in
// both modes.
TEST(LogKindTest, TraceAndDebugOnlyInDebugMode) {
    const LogKind always[] = {LogKind::Info, LogKind::Error, LogKind::Warning, LogKind::Step, LogKind::Message,
                              LogKind::Statistics, LogKind::SessionStart, LogKind::Connection};
    for (LogKind kind : always) {
        EXPECT_TRUE(logKindWritten(kind, false));
        EXPECT_TRUE(logKindWritten(kind, true));
    }
    for (LogKind kind : {LogKind::Trace, LogKind::Debug}) {
        EXPECT_FALSE(logKindWritten(kind, false));
        EXPECT_TRUE(logKindWritten(kind, true));
    }
}

// The bytes of the multi-line texts: the host's log viewer draws the branches from code page 437.
TEST(TreeLogTextTest, BranchesBehindThreeTabsTheLastOneClosing) {
    // Each child gets three tabs and a branch byte. The last child's byte differs from the
    // others', an empty value still keeps ": ", and an empty list returns the head alone with no
    // CRLF.
    const struct {
        const char* name;
        std::string text;
        std::string expected;
    } cases[] = {
        {"a message with sender and subject",
         treeLogText("Skipping Message 3", {{"from", "<ann@example.net>"}, {"Subject", "hello"}}),
         "Skipping Message 3\r\n\t\t\t\xC3 from: <ann@example.net>\r\n\t\t\t\xC0 Subject: hello"},
        {"with the reason of the filter",
         treeLogText("Filter: <7@x>", {{"from", "<ann@x>"}, {"Subject", "offer"}, {"Reason", "\"*OFFER*\""}}),
         "Filter: <7@x>\r\n\t\t\t\xC3 from: <ann@x>\r\n\t\t\t\xC3 Subject: offer\r\n\t\t\t\xC0 Reason: \"*OFFER*\""},
        {"one branch", treeLogText("Head", {{"Reason", ""}}), "Head\r\n\t\t\t\xC0 Reason: "},
        {"none", treeLogText("Head", {}), "Head"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text, c.expected) << c.name;
}

// A fresh AgentState on a HostKind::None host. openBoth writes LOG/KEEP before opening, so the LOG
// directory exists; opening in a missing directory leaves the log closed.
class LogFilesTest : public testing::Test {
protected:
    TestHost host{HostKind::None};
    AgentState agent;

    void openBoth() {
        host.writeFile("LOG/KEEP", "");
        openLogFile(agent, LogFileRole::Shared, host.pathOf("LOG/BW-PPP.LOG"));
        openLogFile(agent, LogFileRole::Agent, host.pathOf("LOG/TAVO.LOG"));
    }
};

TEST_F(LogFilesTest, EveryWrittenLineReachesBothFilesAfterTheirHeaders) {
    openBoth();
    logLine(agent, "shown", 1, LogKind::Message);
    logLine(agent, "hidden trace", 1, LogKind::Trace);
    logLine(agent, "hidden debug", NoSlot, LogKind::Debug);
    logLine(agent, "END", NoSlot, LogKind::Info);
    closeLogFiles(agent);

    for (const char* file : {"LOG/TAVO.LOG", "LOG/BW-PPP.LOG"}) {
        std::vector<std::string> lines = linesOf(host.readFile(file));
        // Three lines each: the dashed header naming TAVO v2.90g, then the Message and the Info
        // line. Trace and Debug are dropped because debugMode is off.
        ASSERT_EQ(lines.size(), 3u) << file;
        EXPECT_TRUE(lines[0].starts_with("----------  ")) << lines[0];
        EXPECT_NE(lines[0].find(", TAVO v2.90g"), std::string::npos) << lines[0];
        EXPECT_TRUE(lines[1].starts_with("- ") && lines[1].ends_with("  BWAGENT#1: shown")) << lines[1];
        EXPECT_TRUE(lines[2].starts_with("  ") && lines[2].ends_with("  BWAGENT  : END")) << lines[2];
    }
}

TEST_F(LogFilesTest, DebugModeWritesTraceAndDebugLinesAndAnnouncesItself) {
    agent.log.debugMode = true;
    openBoth();
    logLine(agent, "Sending: QUIT", 2, LogKind::Trace);
    logLine(agent, "Console Starting ...", 0, LogKind::Debug);
    closeLogFiles(agent);

    std::vector<std::string> lines = linesOf(host.readFile("LOG/TAVO.LOG"));
    // Opening in debug mode adds "Debug-Mode activated" after the header. The Trace line gets "*"
    // and the Debug line a blank mark while keeping its #0 slot, which makes four lines.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(lines[1].starts_with("  ") && lines[1].ends_with("  BWAGENT  : Debug-Mode activated")) << lines[1];
    EXPECT_TRUE(lines[2].starts_with("* ") && lines[2].ends_with("  BWAGENT#2: Sending: QUIT")) << lines[2];
    EXPECT_TRUE(lines[3].starts_with("  ") && lines[3].ends_with("  BWAGENT#0: Console Starting ...")) << lines[3];
}

TEST_F(LogFilesTest, ReopeningAppendsToWhatIsThere) {
    host.writeFile("LOG/TAVO.LOG", "earlier run\r\n");
    openLogFile(agent, LogFileRole::Agent, host.pathOf("LOG/TAVO.LOG"));
    logLine(agent, "again", NoSlot, LogKind::Info);
    closeLogFiles(agent);
    std::vector<std::string> lines = linesOf(host.readFile("LOG/TAVO.LOG"));
    // The earlier text stays first, the new header follows it, and the new line comes last.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "earlier run");
    EXPECT_TRUE(lines[2].ends_with(": again"));
}

// A missing directory leaves the file closed. logLine and closeLogFiles still return, and no
// directory is created.
TEST_F(LogFilesTest, MissingDirectoryLeavesTheLogAbsent) {
    openLogFile(agent, LogFileRole::Agent, host.pathOf("NOWHERE/TAVO.LOG"));
    EXPECT_FALSE(agent.log.agentLog.isOpen());
    logLine(agent, "goes nowhere", NoSlot, LogKind::Error);
    closeLogFiles(agent);
    EXPECT_FALSE(host.exists("NOWHERE"));
}

// Four threads write 200 Message lines each, in slots 3 to 6. Each line must arrive whole and not
// interleaved, and the lines from all threads must reach the two files in one common order.
TEST_F(LogFilesTest, LinesOfManyThreadsStayWholeAndInTheSameOrderInBothFiles) {
    openBoth();
    constexpr int threadCount = 4, linesPerThread = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < linesPerThread; ++i)
                logLine(agent, "thread " + std::to_string(t) + " line " + std::to_string(i), t + 3, LogKind::Message);
        });
    for (std::thread& thread : threads) thread.join();
    closeLogFiles(agent);

    std::string agentLog = host.readFile("LOG/TAVO.LOG");
    std::string sharedLog = host.readFile("LOG/BW-PPP.LOG");
    std::vector<std::string> agentLines = linesOf(agentLog);
    std::vector<std::string> sharedLines = linesOf(sharedLog);
    // One header plus 4 × 200 = 800 lines gives 801. Index 0 is the header, so the loop starts at
    // 1.
    ASSERT_EQ(agentLines.size(), 1u + threadCount * linesPerThread);
    ASSERT_EQ(sharedLines.size(), agentLines.size());
    for (std::size_t i = 1; i < agentLines.size(); ++i) {
        const std::string& line = agentLines[i];
        ASSERT_EQ(line, sharedLines[i]);
        ASSERT_TRUE(line.starts_with("- ")) << line;
        // The thread number is the one character after ": thread " (9 characters), which works
        // because threadCount is below 10. The slot must be that number plus 3: thread 2 writes
        // #5.
        std::string thread = line.substr(line.find(": thread ") + 9, 1);
        ASSERT_NE(line.find("BWAGENT#" + std::to_string(leadingNumber(thread) + 3) + ": thread " + thread + " line "),
                  std::string::npos)
            << line;
    }
}

}  // namespace
