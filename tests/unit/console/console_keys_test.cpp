// The console's keys: what each one asks of the workers, which connections it cuts and what it
// logs; and how a terminal's bytes become those keys.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "console/ConsoleThread.h"
#include "core/AgentState.h"
#include "core/LogFiles.h"
#include "platform/TerminalKeys.h"
#include "tests/support/Loopback.h"
#include "tests/support/TestHost.h"

namespace {

// One real loopback connection per place the kill keys look (the POP3 block, SmtpStatus, the
// slots 2 to 10), so that the platform's record of shut-down sockets tells which were cut.
class WorkerSockets {
public:
    // Opens one loopback listener, then connects every element of sockets_ to that same port, so
    // each place a kill key can reach holds a live connection of its own.
    WorkerSockets() {
        listener_ = loopback::listen(port_);
        for (auto& socket : sockets_) socket = platform::connectTcp("127.0.0.1", port_);
    }
    // Closes every connection before the listener that accepted them.
    ~WorkerSockets() {
        for (auto socket : sockets_) platform::closeSocket(socket);
        platform::closeSocket(listener_);
    }
    // False if the listener or any one connection failed to open; the tests assert this before
    // publishing, so that a handle which never opened cannot pass for one that was left uncut.
    bool ready() const {
        for (auto socket : sockets_)
            if (socket == platform::InvalidSocket) return false;
        return listener_ != platform::InvalidSocket;
    }
    // Puts the handles where handleConsoleKey looks for them: element 0 for POP3, element 1 for
    // SMTP, and for each slot the element with that slot's own number.
    void publish(AgentState& agent) const {
        agent.pop3Socket = sockets_[0];
        agent.smtpStatus.socket = sockets_[1];
        // Starts at SmtpSlot, leaving elements 0 and 1 to POP3 and SMTP; slot number and array
        // index stay equal, which is what slot() relies on.
        for (int slot = SmtpSlot; slot < SlotCount; ++slot)
            agent.slots[static_cast<std::size_t>(slot)].socket = sockets_[static_cast<std::size_t>(slot)];
    }
    platform::SocketHandle pop3() const { return sockets_[0]; }
    platform::SocketHandle smtp() const { return sockets_[1]; }
    platform::SocketHandle slot(int number) const { return sockets_[static_cast<std::size_t>(number)]; }

private:
    platform::SocketHandle listener_ = platform::InvalidSocket;
    int port_ = 0;
    // One handle per slot number, value-initialised and then replaced in the constructor; elements
    // below SmtpSlot serve as the POP3 and SMTP connections.
    std::array<platform::SocketHandle, SlotCount> sockets_ {};
};

// One key press with the number of news configurations it meets, and what it must and must not do.
struct KeyCase {
    const char* name;
    int key;
    int newsConfigs;
    bool exitRequested;
    std::vector<int> cut;          // connections: 1 POP3, 2 SMTP and slot 2, 3.. news slots
    const char* logged;            // the log line's text, or null for none
};

// Alt+X cuts news configurations + 2 connections (1 to 3 with one news, 1 to 9 with seven); a
// digit past that count, '0', letters, Alt+1 and key 0 cut nothing and log nothing.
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
    // Each case gets a new host, AgentState, log file and set of sockets, so no cut or log line
    // carries over into the next case.
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestHost host;
        AgentState agent;
        openLogFile(agent, LogFileRole::Agent, host.pathOf("LOG/TAVO.LOG"));
        agent.newsConfigCount = c.newsConfigs;
        // POP3 and SMTP as two threads beside the news workers.
        agent.threadCount = c.newsConfigs + 2;
        WorkerSockets sockets;
        ASSERT_TRUE(sockets.ready());
        sockets.publish(agent);

        handleConsoleKey(agent, c.key);
        // The log is closed before the file is read back below.
        closeLogFiles(agent);

        // Only the Escape case expects the exit flag to be set.
        EXPECT_EQ(agent.exitRequested.load(), c.exitRequested ? 1 : 0);
        auto wasCut = [&c](int connection) {
            for (int cut : c.cut)
                if (cut == connection) return true;
            return false;
        };
        EXPECT_EQ(platform::socketShutDown(sockets.pop3()), wasCut(1));
        EXPECT_EQ(platform::socketShutDown(sockets.smtp()), wasCut(2));
        // The slot number is compared straight with the connection number, so slot n stands for
        // connection n; slot SmtpSlot and the SMTP socket are both connection 2.
        for (int slot = SmtpSlot; slot < SlotCount; ++slot)
            EXPECT_EQ(platform::socketShutDown(sockets.slot(slot)), wasCut(slot)) << "slot " << slot;

        const std::string log = host.readFile("LOG/TAVO.LOG");
        // Everything up to the first CRLF counts as the file's header; without a CRLF nothing is
        // left to check.
        const std::size_t header = log.find("\r\n");
        const std::string lines = header == std::string::npos ? std::string() : log.substr(header + 2);
        if (c.logged) {
            EXPECT_EQ(lines.substr(0, 2), "? ") << lines;   // a warning
            EXPECT_NE(lines.find(std::string("BWAGENT#0: ") + c.logged + "\r\n"), std::string::npos) << lines;
            // The only CRLF is the last two characters, so the key wrote exactly one line.
            EXPECT_EQ(lines.find("\r\n"), lines.size() - 2) << "one line: " << lines;
        } else {
            EXPECT_EQ(lines, "");
        }
    }
}

// Key '2' must cut both the SMTP socket and slot SmtpSlot whether or not posting is under way, and
// leave POP3 alone; no log file is opened here.
TEST(ConsoleKeysTest, TheSecondConnectionIsCutInEitherPhaseOfSlotTwo) {
    for (int postingPhase : {0, 1}) {
        SCOPED_TRACE("posting phase " + std::to_string(postingPhase));
        AgentState agent;
        agent.newsConfigCount = 1;
        agent.postingPhase = postingPhase;
        WorkerSockets sockets;
        ASSERT_TRUE(sockets.ready());
        sockets.publish(agent);
        handleConsoleKey(agent, '2');
        EXPECT_TRUE(platform::socketShutDown(sockets.smtp()));
        EXPECT_TRUE(platform::socketShutDown(sockets.slot(SmtpSlot)));
        EXPECT_FALSE(platform::socketShutDown(sockets.pop3()));
    }
}

// An Escape is incomplete only while the bytes so far could still grow into a longer key; a second
// Escape, a finished sequence, or bytes not starting with Escape are whole.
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
    // PrintToString shows the Escape bytes in readable form when a case fails.
    for (const Case& c : cases) EXPECT_EQ(platform::terminalKeyIncomplete(c.bytes), c.incomplete) << testing::PrintToString(c.bytes);
}

}  // namespace
