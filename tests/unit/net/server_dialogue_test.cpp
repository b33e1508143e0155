// The server dialogue against the scripted server: pieces, byte counts, commands in flight, the
// socket published for the kill keys, and every failure by its name.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/AgentState.h"
#include "net/ServerDialogue.h"
#include "tests/support/Loopback.h"
#include "tests/support/ScriptedServer.h"

namespace {

using namespace script;

// Read timeout for tests that do not test timing.
constexpr int GenerousTimeoutMs = 10000;

// Judges a status line positive when it starts with "+OK".
bool positive(std::string_view line) { return line.substr(0, 3) == "+OK"; }

// Builds a dot-terminated answer: each line followed by CR LF, then ".\r\n"; no line is
// dot-stuffed.
std::string multiLine(const std::vector<std::string>& lines) {
    std::string bytes;
    for (const std::string& line : lines)
        bytes += line + "\r\n";
    return bytes + ".\r\n";
}

TEST(ServerDialogue, PublishesItsSocketWhileOpenAndUnpublishesBeforeClosing) {
    AgentState agent;
    ScriptedServer server({sendLine("+OK hello"), stall(300)});
    // The status is tied to the agent's FirstNewsSlot, where the published socket also appears.
    WorkerStatus status = slotWorkerStatus(agent, FirstNewsSlot);
    {
        ServerDialogue dialogue(agent, status);
        ASSERT_TRUE(dialogue.open("127.0.0.1", server.port(), GenerousTimeoutMs));
        EXPECT_NE(status.publishedSocket(), platform::InvalidSocket);
        // The published socket is the connection's own, seen both through the status and through
        // the agent's slot.
        EXPECT_EQ(status.publishedSocket(), dialogue.connection().socket());
        EXPECT_EQ(agent.slots[FirstNewsSlot].socket.load(), dialogue.connection().socket());
        dialogue.close();
        // close unpublishes the socket and closes the connection.
        EXPECT_EQ(status.publishedSocket(), platform::InvalidSocket);
        EXPECT_EQ(agent.openConnections.load(), 0);
        // Open again, and leave the closing to the destructor.
        ASSERT_TRUE(dialogue.open("127.0.0.1", server.port(), GenerousTimeoutMs));
        EXPECT_NE(status.publishedSocket(), platform::InvalidSocket);
    }
    EXPECT_EQ(status.publishedSocket(), platform::InvalidSocket) << "the destructor closes and unpublishes";
    EXPECT_EQ(agent.openConnections.load(), 0);
}

// A line longer than the connection's buffer reaches the reader in pieces; the whole-line reader
// joins them only up to its cap. Every line counts its length + 2, whichever way it is read.
TEST(ServerDialogue, LongLinesArriveAsPiecesAndAreJoinedOnlyUpToTheCap) {
    const std::string longLine(200000, 'x');
    AgentState agent;
    ScriptedServer server({sendLine("+OK 3 lines"), sendRaw(multiLine({"short", longLine, "end"})),
                           sendLine("+OK again"), sendRaw(multiLine({"short", longLine, "end"}))});
    ServerDialogue dialogue(agent, slotWorkerStatus(agent, FirstNewsSlot));
    ASSERT_TRUE(dialogue.open("127.0.0.1", server.port(), GenerousTimeoutMs));

    std::string status;
    ASSERT_TRUE(dialogue.readStatusLine(status));
    EXPECT_EQ(status, "+OK 3 lines");
    struct Piece {
        std::size_t size;
        bool startsLine, endsLine;
        bool operator==(const Piece&) const = default;
    };
    std::vector<Piece> pieces;
    std::string joined;
    AnswerPiece piece;
    // nextPiece yields the answer's pieces until the terminating dot line, which is not itself a
    // piece.
    while (dialogue.nextPiece(piece)) {
        pieces.push_back({piece.bytes.size(), piece.startsLine, piece.endsLine});
        joined += piece.bytes;
        if (piece.endsLine) joined += '\n';
    }
    EXPECT_TRUE(dialogue.answerComplete());
    EXPECT_EQ(dialogue.failure(), DialogueFailure::None);
    // Only the first piece of the long line starts it and only its last ends it: 200000 = 3 ×
    // 65536 + 3392.
    const std::vector<Piece> expected = {{5, true, true},       {65536, true, false}, {65536, false, false},
                                         {65536, false, false}, {3392, false, true},  {3, true, true}};
    EXPECT_EQ(pieces, expected);
    EXPECT_EQ(joined, "short\n" + longLine + "\nend\n");
    // Status line, three body lines and the terminating ".", each counted as length + 2.
    const std::uint32_t answerBytes = (11 + 2) + (5 + 2) + (200000 + 2) + (3 + 2) + (1 + 2);
    EXPECT_EQ(agent.totalBytes.load(), answerBytes);

    ASSERT_TRUE(dialogue.readStatusLine(status));
    std::vector<std::string> lines;
    std::vector<bool> cut;
    std::string line;
    // With a cap of 1000 the long line comes back as its first 1000 bytes with lineWasCut set; the
    // rest is still consumed, so "end" follows.
    while (dialogue.nextLine(line, 1000)) {
        lines.push_back(line);
        cut.push_back(dialogue.lineWasCut());
    }
    EXPECT_TRUE(dialogue.answerComplete());
    EXPECT_EQ(lines, (std::vector<std::string>{"short", std::string(1000, 'x'), "end"}));
    EXPECT_EQ(cut, (std::vector<bool>{false, true, false}));
    // The cut line still counts all its 200002 bytes.
    EXPECT_EQ(agent.totalBytes.load(), 2 * answerBytes - 2);   // "+OK again" is two bytes shorter
}

TEST(ServerDialogue, CommandsInFlightAreAnsweredInOrder) {
    AgentState agent;
    // The server waits for all three commands before it answers, so the replies only come when the
    // commands are sent without waiting for answers.
    ScriptedServer server({sendLine("+OK ready"), expect("ARTICLE <a>"), expect("ARTICLE <b>"), expect("STAT"),
                           sendRaw("+OK a\r\n" + multiLine({"from a"}) + "+OK b\r\n" + multiLine({"from b", ".."})
                                   + "+OK stat\r\n")});
    ServerDialogue dialogue(agent, slotWorkerStatus(agent, FirstNewsSlot));
    ASSERT_TRUE(dialogue.open("127.0.0.1", server.port(), GenerousTimeoutMs));
    std::string reply;
    ASSERT_TRUE(dialogue.readStatusLine(reply));
    // The vector form sends two commands in one call; each counts as one command in flight.
    ASSERT_TRUE(dialogue.send(std::vector<std::string>{"ARTICLE <a>", "ARTICLE <b>"}));
    ASSERT_TRUE(dialogue.send("STAT"));
    EXPECT_EQ(dialogue.commandsInFlight(), 3);

    std::vector<std::string> answers;
    std::string line;
    for (int answer = 0; answer < 2; ++answer) {
        ASSERT_TRUE(dialogue.readStatusLine(reply));
        answers.push_back(reply);
        // nextLine returns false at the terminating dot line.
        while (dialogue.nextLine(line, 100))
            answers.push_back(line);
        EXPECT_TRUE(dialogue.answerComplete());
    }
    ASSERT_TRUE(dialogue.readStatusLine(reply));
    answers.push_back(reply);
    // Reading the third status line leaves no command in flight.
    EXPECT_EQ(dialogue.commandsInFlight(), 0);
    // Dot-stuffing is the protocol's business: ".." comes through as it was sent.
    EXPECT_EQ(answers, (std::vector<std::string>{"+OK a", "from a", "+OK b", "from b", "..", "+OK stat"}));
    dialogue.close();
    EXPECT_TRUE(server.waitFinished());
    EXPECT_EQ(server.failures(), std::vector<std::string>{});
}

// How a dialogue ends when the server or the user ends it; each way has its own name and text.
TEST(ServerDialogue, EveryFailureHasItsName) {
    const struct {
        const char* name;
        Script script;
        int timeoutMs;
        // Returns whether the operation succeeded; every case expects it to fail.
        std::function<bool(ServerDialogue&)> operation;
        DialogueFailure failure;
        const char* text;
    } cases[] = {
        {"closed before the status line", {close()}, GenerousTimeoutMs,
         [](ServerDialogue& d) { std::string l; return d.readStatusLine(l); }, DialogueFailure::ConnectionLost,
         "Connection lost"},
        {"silent server", {stall(3000)}, 300, [](ServerDialogue& d) { std::string l; return d.readStatusLine(l); },
         DialogueFailure::TimedOut, "Connection timed out"},
        {"status line cut off", {closeMidLine("+OK hal")}, GenerousTimeoutMs,
         [](ServerDialogue& d) { std::string l; return d.readStatusLine(l); }, DialogueFailure::ConnectionLost,
         "Connection lost"},
        {"answer cut off before its end", {sendRaw("+OK\r\nline one\r\n"), closeMidLine("line t")}, GenerousTimeoutMs,
         [](ServerDialogue& d) {
             std::string l;
             d.readStatusLine(l);
             // skipAnswer reads up to the dot line and fails when the stream ends first.
             return d.skipAnswer();
         },
         DialogueFailure::ConnectionLost, "Connection lost"},
        {"answer stalls", {sendRaw("+OK\r\nline one\r\n"), stall(3000)}, 300,
         [](ServerDialogue& d) {
             std::string l;
             d.readStatusLine(l);
             return d.skipAnswer();
         },
         DialogueFailure::TimedOut, "Connection timed out"},
        {"refused", {expect("STAT"), sendLine("-ERR not now")}, GenerousTimeoutMs,
         [](ServerDialogue& d) {
             std::string reply;
             // ask sends the command, reads the status line and judges it with positive; a refusal
             // still leaves the reply.
             bool accepted = d.ask("STAT", reply, positive);
             EXPECT_EQ(reply, "-ERR not now");
             return accepted;
         },
         DialogueFailure::Refused, "Refused by server"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AgentState agent;
        ScriptedServer server(c.script);
        ServerDialogue dialogue(agent, slotWorkerStatus(agent, FirstNewsSlot));
        // open succeeds in every case, so each failure comes from the operation.
        ASSERT_TRUE(dialogue.open("127.0.0.1", server.port(), c.timeoutMs));
        EXPECT_FALSE(c.operation(dialogue));
        EXPECT_EQ(dialogue.failure(), c.failure);
        EXPECT_STREQ(dialogue.failureText(), c.text);
        // After any failure the answer is not complete.
        EXPECT_FALSE(dialogue.answerComplete());
    }
}

TEST(ServerDialogue, UnreachableServerIsAFailedConnect) {
    AgentState agent;
    WorkerStatus status = smtpWorkerStatus(agent);
    ServerDialogue dialogue(agent, status);
    EXPECT_FALSE(dialogue.open("127.0.0.1", loopback::closedPort(), GenerousTimeoutMs));
    EXPECT_EQ(dialogue.failure(), DialogueFailure::ConnectFailed);
    EXPECT_STREQ(dialogue.failureText(), "Connection failed");
    // A failed connect never publishes a socket.
    EXPECT_EQ(status.publishedSocket(), platform::InvalidSocket);
    EXPECT_EQ(agent.openConnections.load(), 0);
}

// The console kills the connection it finds in the status view while the worker waits; the wait
// ends at once, on both systems, and the worker learns that the user did it.
TEST(ServerDialogue, KillThroughThePublishedSocketEndsAPendingReadOrSend) {
    const struct {
        const char* name;
        Script script;
        std::function<bool(ServerDialogue&)> operation;
    } cases[] = {
        {"pending read", {sendLine("+OK"), stall(20000)},
         [](ServerDialogue& d) {
             std::string l;
             d.readStatusLine(l);
             return d.readStatusLine(l);
         }},
        // The server reads nothing during its stall, so the send fills every buffer and waits.
        {"pending send", {stall(20000)},
         [](ServerDialogue& d) { return d.send(std::string(64 * 1024 * 1024, 's')); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AgentState agent;
        ScriptedServer server(c.script);
        WorkerStatus status = smtpWorkerStatus(agent);
        ServerDialogue dialogue(agent, status);
        ASSERT_TRUE(dialogue.open("127.0.0.1", server.port(), 60000));
        // The console thread finds the socket through the status, not through the dialogue.
        std::thread console([&agent, &status] {
            platform::sleepMs(200);
            killConnection(agent, status.publishedSocket());
        });
        bool done = c.operation(dialogue);
        const int stepsWhenReturned = server.stepsPlayed();
        console.join();
        EXPECT_FALSE(done);
        EXPECT_EQ(dialogue.failure(), DialogueFailure::Killed);
        EXPECT_STREQ(dialogue.failureText(), "Connection killed by User");
        // At most one step: for the read only the "+OK" was played, and for the send the stall had
        // not ended.
        EXPECT_LE(stepsWhenReturned, 1) << "returned only when the server went on";
        std::string line;
        // The failure stays Killed for every later read.
        EXPECT_FALSE(dialogue.readStatusLine(line)) << "every later read fails too";
        EXPECT_EQ(dialogue.failure(), DialogueFailure::Killed);
        dialogue.close();
        EXPECT_EQ(status.publishedSocket(), platform::InvalidSocket);
    }
}

// SMTP's reply style: "NNN-" lines go on until a line that does not continue; a code given ends
// the reply at the first line of another code. Each reply answers one command in flight.
TEST(ServerDialogue, ReadsAReplyWithItsContinuationLinesUpToTheFinalLine) {
    const struct {
        const char* name;
        std::string bytes;
        std::string code;
        bool complete;
        std::vector<std::string> lines;
        std::string afterwards;   // the next status line, when the reply left one
        DialogueFailure failure;
    } cases[] = {
        {"greeting of three lines", "220-a\r\n220-b\r\n220 c\r\n", "220", true, {"220-a", "220-b", "220 c"}, "",
         DialogueFailure::None},
        {"any code continues without one given", "250-a\r\n251-b\r\n250 c\r\n", "", true, {"250-a", "251-b", "250 c"},
         "", DialogueFailure::None},
        {"another code ends it", "220-a\r\n554-b\r\n554 c\r\n", "220", true, {"220-a", "554-b"}, "554 c",
         DialogueFailure::None},
        {"a bare code is final", "250\r\n", "", true, {"250"}, "", DialogueFailure::None},
        {"an empty line is final", "\r\n250 later\r\n", "250", true, {""}, "250 later", DialogueFailure::None},
        {"broken off after a continuation line", "250-a\r\n250-b", "250", false, {"250-a"}, "",
         DialogueFailure::ConnectionLost},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AgentState agent;
        // closeMidLine sends the bytes and then closes, so the broken-off case sees the stream end
        // after "250-b".
        ScriptedServer server({expect("EHLO me"), closeMidLine(c.bytes)});
        ServerDialogue dialogue(agent, smtpWorkerStatus(agent));
        ASSERT_TRUE(dialogue.open("127.0.0.1", server.port(), GenerousTimeoutMs));
        ASSERT_TRUE(dialogue.send("EHLO me"));
        ServerReply reply;
        // With no code given any code continues; with one given, "554-b" is the last line of a 220
        // reply and "554 c" stays for the next read.
        EXPECT_EQ(dialogue.readReply(reply, c.code), c.complete);
        EXPECT_EQ(reply.lines, c.lines);
        // last() is the reply's final line.
        EXPECT_EQ(reply.last(), c.lines.back());
        EXPECT_EQ(dialogue.failure(), c.failure);
        // A complete reply takes EHLO out of the commands in flight; a broken one leaves it there.
        EXPECT_EQ(dialogue.commandsInFlight(), c.complete ? 0 : 1);
        std::uint32_t counted = 0;
        for (const std::string& line : c.lines)
            counted += static_cast<std::uint32_t>(line.size() + 2);
        EXPECT_EQ(agent.totalBytes.load(), counted) << "every line that came counts its length + 2";
        // A line left behind by the reply is read as the next status line.
        if (!c.afterwards.empty()) {
            std::string line;
            EXPECT_TRUE(dialogue.readStatusLine(line));
            EXPECT_EQ(line, c.afterwards);
        }
    }
}

TEST(ServerDialogue, ReplyThatNeverCameHasNoFinalLine) {
    AgentState agent;
    ScriptedServer server({close()});
    ServerDialogue dialogue(agent, smtpWorkerStatus(agent));
    ASSERT_TRUE(dialogue.open("127.0.0.1", server.port(), GenerousTimeoutMs));
    // The reply is pre-filled; readReply clears it even when no line comes.
    ServerReply reply{{"left from before"}};
    EXPECT_FALSE(dialogue.readReply(reply));
    EXPECT_EQ(reply.lines, std::vector<std::string>{});
    // last() of an empty reply is an empty string.
    EXPECT_EQ(reply.last(), "");
    // The stream ended before any line, so the dialogue is broken.
    EXPECT_TRUE(dialogue.broken());
}

TEST(ServerDialogue, CountingCanBeSwitchedOffForRepliesAProtocolDoesNotCount) {
    AgentState agent;
    ScriptedServer server({sendLine("220 counted"), sendLine("250 not counted")});
    ServerDialogue dialogue(agent, smtpWorkerStatus(agent));
    ASSERT_TRUE(dialogue.open("127.0.0.1", server.port(), GenerousTimeoutMs));
    std::string reply;
    ASSERT_TRUE(dialogue.readStatusLine(reply));
    dialogue.setCountingBytes(false);
    ASSERT_TRUE(dialogue.readStatusLine(reply));
    // Only "220 counted" is counted: 11 bytes + 2.
    EXPECT_EQ(agent.totalBytes.load(), 11u + 2u);
}

}  // namespace
