// The platform layer's time, processes, threads, code pages, command line and keys, exercised
// through its interface only, so that both systems are held to the same behaviour.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/CommandLineText.h"
#include "platform/Platform.h"
#include "platform/TerminalKeys.h"
#include "tests/support/OwnProgram.h"

using namespace platform;

namespace {

// Only ranges are checked, because the actual time is unknown.
TEST(PlatformTime, LocalTimeIsPlausibleAndConsistent) {
    const LocalTime now = localNow();
    EXPECT_GE(now.year, 2020);
    EXPECT_TRUE(now.month >= 1 && now.month <= 12);
    EXPECT_TRUE(now.day >= 1 && now.day <= 31);
    EXPECT_TRUE(now.weekday >= 0 && now.weekday <= 6);
    EXPECT_TRUE(now.hour >= 0 && now.hour <= 23);
    EXPECT_TRUE(now.millisecond >= 0 && now.millisecond <= 999);
    const double seconds = secondsSinceMidnight();
    EXPECT_GE(seconds, 0.0);
    EXPECT_LT(seconds, 86401.0);
    // Time zones lie within UTC-12 .. UTC+14.
    const int bias = zoneBiasMinutes();
    EXPECT_GE(bias, -14 * 60);
    EXPECT_LE(bias, 12 * 60);
}

TEST(PlatformProcess, EnvironmentAndCommandLine) {
    // An unset variable reads as an empty string; PATH is expected to be set.
    EXPECT_EQ(environmentVariable("QRELAY_SURELY_NOT_SET_VARIABLE"), "");
    EXPECT_FALSE(environmentVariable("PATH").empty());
    const std::string line = commandLine();
    const std::string arguments = argumentText();
    ASSERT_FALSE(line.empty());
    // The argument text is the tail of the command line, behind the program name.
    ASSERT_GE(line.size(), arguments.size());
    // With a line of prog.exe --x, the argument text is --x.
    EXPECT_EQ(line.substr(line.size() - arguments.size()), arguments);
}

// Not a test of its own: the process that runAndWait starts below runs only this, and it ends
// with the exit code named on its command line.
TEST(PlatformChildProcess, ExitsWithRequestedCode) {
    const std::string marker = "--platform-child-exit=";
    const std::string arguments = argumentText();
    const std::size_t at = arguments.find(marker);
    if (at == std::string::npos) GTEST_SKIP() << "helper for PlatformProcess.RunAndWaitReturnsExitCode";
    // std::stoi reads 42 from --platform-child-exit=42, and the process ends with that code.
    std::exit(std::stoi(arguments.substr(at + marker.size())));
}

TEST(PlatformProcess, RunAndWaitReturnsExitCode) {
    // The filter runs only the helper in the child.
    const std::string self = "\"" + ownProgram() + "\" --gtest_filter=PlatformChildProcess.*";
    for (int code : {0, 3, 42}) {
        std::string error;
        // Each of 0, 3 and 42 comes back unchanged.
        EXPECT_EQ(runAndWait(self + " --platform-child-exit=" + std::to_string(code), &error), code) << error;
    }
    std::string error;
    // A program that cannot be started gives -1 and a message in error; an empty command also
    // gives -1.
    EXPECT_EQ(runAndWait("qrelay-no-such-program-anywhere --help", &error), -1);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(runAndWait("", &error), -1);
}

TEST(PlatformThreads, ThreadIsActiveUntilItsBodyEnds) {
    Thread thread;
    EXPECT_FALSE(thread.started());
    EXPECT_FALSE(thread.isActive());
    // A null body is refused, and the thread stays unstarted.
    EXPECT_FALSE(thread.start(nullptr));
    EXPECT_FALSE(thread.started());

    std::atomic<bool> release{false};
    std::atomic<bool> bodyDone{false};
    ASSERT_TRUE(thread.start([&] {
        while (!release.load()) sleepMs(1);
        bodyDone.store(true);
    }));
    EXPECT_TRUE(thread.started());
    EXPECT_TRUE(thread.isActive());
    EXPECT_FALSE(thread.start([] {})) << "a running thread cannot be started again";
    release.store(true);
    while (thread.isActive()) sleepMs(1);
    EXPECT_TRUE(bodyDone.load());

    // A finished thread may be started again.
    std::atomic<int> runs{0};
    ASSERT_TRUE(thread.start([&] { runs.fetch_add(1); }));
    thread.join();
    EXPECT_FALSE(thread.isActive());
    EXPECT_EQ(runs.load(), 1);
}

TEST(PlatformThreads, NamedMutexExcludesOtherThreadsButNotItsOwner) {
    // The holder may lock again, while another thread blocks until every hold of the owner has
    // ended.
    NamedMutex mutex("bwagent_platformtest");
    EXPECT_EQ(mutex.name(), "bwagent_platformtest");
    std::atomic<bool> otherHolds{false};
    Thread other;
    {
        MutexHold hold(mutex);
        {
            MutexHold again(mutex);  // the owner may take it again
        }
        ASSERT_TRUE(other.start([&] {
            MutexHold otherHold(mutex);
            otherHolds.store(true);
        }));
        // 100 ms gives the other thread time to try, and it must still be blocked.
        sleepMs(100);
        EXPECT_FALSE(otherHolds.load()) << "the other thread got the mutex while this one held it";
    }
    // The join can end only after the outer hold is released at the close of the block.
    other.join();
    EXPECT_TRUE(otherHolds.load());
}

TEST(PlatformCodePage, AnsiToOem) {
    struct Case {
        std::string ansi;
        std::string oem;
    };
    const Case cases[] = {
        {"\xE4\xF6\xFC\xDF", "\x84\x94\x81\xE1"},
        {"\xC4\xD6\xDC", "\x8E\x99\x9A"},
        {"caf\xE9 \xA3" "5", "caf\x82 \x9C" "5"},
        {"plain ASCII 1-2-3", "plain ASCII 1-2-3"},
        {"", ""},
    };
    // Each case keeps its length; ASCII passes through unchanged and an empty string stays empty.
    for (const Case& c : cases) EXPECT_EQ(ansiToOem(c.ansi), c.oem) << c.ansi;
}

// Quotes group blanks and are dropped, even mid-word. \" is a literal quote, two backslashes
// before a quote become one and the quote still groups, "" is an empty word, and blanks alone give
// no words.
TEST(PlatformCommandLine, SplitsLikeWindowsPrograms) {
    struct Case {
        std::string line;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"WORDPAD.EXE  C:\\BW\\README.TXT", {"WORDPAD.EXE", "C:\\BW\\README.TXT"}},
        {"\"C:\\Program Files\\App.exe\" -x \"two words\"", {"C:\\Program Files\\App.exe", "-x", "two words"}},
        {"a\"b c\"d e", {"ab cd", "e"}},
        {"say \\\"quoted\\\"", {"say", "\"quoted\""}},
        {"dir\\\\\" x\"", {"dir\\ x"}},
        {"\"\" empty", {"", "empty"}},
        {"   ", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(splitCommandLine(c.line), c.words) << c.line;
}

// Exactly one blank after the name is dropped: three blanks leave two, and trailing blanks stay. A
// quoted name ends at its closing quote even with no blank after it.
TEST(PlatformCommandLine, ArgumentTextFollowsTheProgramName) {
    struct Case {
        const char* line;
        const char* arguments;
    };
    const Case cases[] = {
        {"Q-RELAY.EXE MAIN.BFG -NOSMTP", "MAIN.BFG -NOSMTP"},
        {"\"C:\\BW 2\\Q-RELAY.EXE\" MAIN.BFG", "MAIN.BFG"},
        {"\"C:\\BW\\Q-RELAY.EXE\"MAIN.BFG", "MAIN.BFG"},
        {"Q-RELAY.EXE   two  blanks ", "  two  blanks "},
        {"Q-RELAY.EXE", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(argumentTextOf(c.line), c.arguments) << c.line;
}

// Newline gives 13 and DEL gives 8. A known escape sequence gives one code of 256 plus a number.
// ESC followed by a letter is Alt, while ESC before another ESC or a digit stays a lone 27. A
// cut-off "\x1B[" gives 27 and is consumed whole.
TEST(PlatformTerminalKeys, DecodesKeysAsTheConsoleReportsThem) {
    struct Case {
        std::string bytes;
        std::vector<int> keys;
    };
    const Case cases[] = {
        {"ab", {'a', 'b'}},
        {"\n\x7F", {13, 8}},
        {"\x1B", {27}},
        {"\x1Bx", {256 + 0x2D}},             // Alt+X
        {"\x1B[A\x1B[B\x1B[D\x1B[C", {256 + 0x48, 256 + 0x50, 256 + 0x4B, 256 + 0x4D}},
        {"\x1BOP\x1B[15~\x1B[21~", {256 + 0x3B, 256 + 0x3F, 256 + 0x44}},
        {"\x1B[5~\x1B[6~\x1B[1;5H", {256 + 0x49, 256 + 0x51, 256 + 0x47}},
        {"\x1B\x1B", {27, 27}},
        {"\x1B" "1", {27, '1'}},
        {"\x1B[99~z", {0, 'z'}},               // an unknown sequence is dropped whole
        {"\x1B[", {27}},
    };
    for (const Case& c : cases) {
        std::string pending = c.bytes;
        std::vector<int> keys;
        while (!pending.empty()) keys.push_back(takeTerminalKey(pending));
        EXPECT_EQ(keys, c.keys) << testing::PrintToString(c.bytes);
    }
    std::string none;
    // Empty input yields 0.
    EXPECT_EQ(takeTerminalKey(none), 0);
}

}  // namespace
