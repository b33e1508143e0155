// The console's keys: what each one asks of the workers, which connections it cuts and what it
// logs; and how a terminal's bytes become those keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/ConsoleThread.h"
#include "core/AgentState.h"
#include "core/LogFiles.h"
#include "platform/TerminalKeys.h"
#include "tests/support/TestHost.h"

namespace {

// Handles far above any descriptor or socket this process opens, so that cutting them touches
// nothing real; the kill list tells which were cut.
constexpr platform::SocketHandle pop3Socket = 70001;
constexpr platform::SocketHandle smtpSocket = 70002;
constexpr platform::SocketHandle slotSocketBase = 70100;   // + slot

struct KeyCase {
    const char* name;
    int key;
    int newsConfigs;
    bool exitRequested;
    std::vector<int> cut;          // connections: 1 POP3, 2 SMTP and slot 2, 3.. news slots
    const char* logged;            // the log line's text, or null for none
};

TEST(ConsoleKeysTest, EachKeyDoesWhatItStandsFor) {
    const KeyCase cases[] = {
        {"Escape", EscapeKey, 1, true, {}, nullptr},
        {"Alt+X", AltXKey, 1, false, {1, 2, 3}, "All Connections killed by User"},
        {"Alt+X with seven news", AltXKey, 7, false, {1, 2, 3, 4, 5, 6, 7, 8, 9}, "All Connections killed by User"},
        {"1", '1', 1, false, {1}, "Connection 1 killed by User"},
        {"2", '2', 1, false, {2}, "Connection 2 killed by User"},
        {"3", '3', 1, false, {3}, "Connection 3 killed by User"},
        {"4 with one news", '4', 1, false, {}, nullptr},
        {"4 with two news", '4', 2, false, {4}, "Connection 4 killed by User"},
        {"9 with seven news", '9', 7, false, {9}, "Connection 9 killed by User"},
        {"0", '0', 7, false, {}, nullptr},
        {"letter x", 'x', 7, false, {}, nullptr},
        {"letter A", 'A', 7, false, {}, nullptr},
        {"Alt+1 is no digit", 256 + 0x02, 7, false, {}, nullptr},
        {"no key", 0, 7, false, {}, nullptr},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestHost host;
        AgentState agent;
        openLogFile(agent, LogFileRole::Agent, host.pathOf("LOG/TAVO.LOG"));
        agent.newsConfigCount = c.newsConfigs;
        agent.threadCount = c.newsConfigs + 2;
        agent.pop3Socket = pop3Socket;
        agent.smtpStatus.socket = smtpSocket;
        for (int slot = SmtpSlot; slot < SlotCount; ++slot)
            agent.slots[static_cast<std::size_t>(slot)].socket = slotSocketBase + slot;

        handleConsoleKey(agent, c.key);
        closeLogFiles(agent);

        EXPECT_EQ(agent.exitRequested.load(), c.exitRequested ? 1 : 0);
        auto wasCut = [&c](int connection) {
            for (int cut : c.cut)
                if (cut == connection) return true;
            return false;
        };
        EXPECT_EQ(agent.killedSockets.contains(pop3Socket), wasCut(1));
        EXPECT_EQ(agent.killedSockets.contains(smtpSocket), wasCut(2));
        for (int slot = SmtpSlot; slot < SlotCount; ++slot)
            EXPECT_EQ(agent.killedSockets.contains(slotSocketBase + slot), wasCut(slot)) << "slot " << slot;

        const std::string log = host.readFile("LOG/TAVO.LOG");
        const std::size_t header = log.find("\r\n");
        const std::string lines = header == std::string::npos ? std::string() : log.substr(header + 2);
        if (c.logged) {
            EXPECT_EQ(lines.substr(0, 2), "? ") << lines;   // a warning
            EXPECT_NE(lines.find(std::string("BWAGENT#0: ") + c.logged + "\r\n"), std::string::npos) << lines;
            EXPECT_EQ(lines.find("\r\n"), lines.size() - 2) << "one line: " << lines;
        } else {
            EXPECT_EQ(lines, "");
        }
    }
}

TEST(ConsoleKeysTest, AWorkerWithoutAConnectionIsNotCutAgain) {
    AgentState agent;
    agent.newsConfigCount = 1;
    handleConsoleKey(agent, AltXKey);
    EXPECT_FALSE(agent.killedSockets.contains(platform::InvalidSocket));
}

TEST(TerminalKeysTest, AnEscapeThatMayStillBecomeALongerKeyIsIncomplete) {
    struct Case {
        std::string bytes;
        bool incomplete;
    };
    const Case cases[] = {
        {"\x1B", true},            // Escape, or the first half of Alt+X
        {"\x1B[", true},
        {"\x1B[1;5", true},
        {"\x1BO", true},
        {"\x1Bx", false},          // Alt+X, whole
        {"\x1B[A", false},
        {"\x1B[15~", false},
        {"\x1B\x1B", false},       // two Escapes: the first is whole
        {"x\x1B", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::terminalKeyIncomplete(c.bytes), c.incomplete) << testing::PrintToString(c.bytes);
}

}  // namespace
