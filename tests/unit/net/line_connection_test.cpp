/*
 * Tests LineConnection, which reads lines from a TCP socket and sends bytes to it, against a
 * ScriptedServer that plays a list of steps on a loopback port. Each test builds its own
 * AgentState, server and connection, and reads and sends need a successful open first. The cases
 * pin down how bytes become lines: every CR is dropped, LF ends a line, a partial line at close or
 * time-out comes back once with lastLineComplete false, and a line longer than 65536 bytes comes
 * in pieces. Other tests check the error codes, the open-connection count kept in AgentState, and
 * that killConnection from another thread ends a read or send that is waiting.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/AgentState.h"
#include "net/LineConnection.h"
#include "tests/support/Loopback.h"
#include "tests/support/ScriptedServer.h"

namespace {

using namespace script;

// Read timeout for tests that do not test timing, long enough that a slow machine does not turn an
// expected line into a time-out.
constexpr int GenerousTimeoutMs = 10000;

// Reads lines until the connection reports end of stream or an error (at most `limit` reads).
std::vector<std::string> readAll(LineConnection& connection, int limit = 20) {
    std::vector<std::string> lines;
    // The limit bounds the loop, so a connection that never reports end of stream fails the
    // comparison instead of hanging the test.
    for (int read = 0; read < limit; ++read) {
        std::string line = connection.readLine();
        // An empty line together with end of stream is the read that found nothing more, so it is
        // dropped; in the "no final LF" case "partial" comes back with end of stream set, is kept,
        // and the check below then stops the loop.
        if (connection.endOfStream() && line.empty()) break;
        // A read that failed is not kept.
        if (connection.lastError() != 0) break;
        lines.push_back(line);
        if (connection.endOfStream()) break;
    }
    return lines;
}

TEST(LineConnection, ReadsWhatTheServerSentLineByLine) {
    // The table shows that a CR is dropped wherever it stands, not only before LF ("\r+OK\r
    // re\rady\r\n" gives "+OK ready"), that "\r\n" alone is an empty line that is kept, and that
    // how the bytes are split into segments never changes the lines.
    const struct {
        const char* name;
        ScriptStep reply;
        std::vector<std::string> lines;
    } cases[] = {
        {"CR CR LF", sendRaw("+OK ready\r\r\n"), {"+OK ready"}},
        {"CR anywhere", sendRaw("\r+OK\r re\rady\r\n"), {"+OK ready"}},
        {"bare LF and empty line", sendRaw("one\n\r\ntwo\n"), {"one", "", "two"}},
        {"one byte per segment", sendInSegments("+OK split\r\n.\r\n", 1, 5), {"+OK split", "."}},
        {"CR and LF in separate segments", sendInSegments("+OK a\r\n+OK b\r\n", 5, 20), {"+OK a", "+OK b"}},
        {"no final LF", sendRaw("+OK last\r\npartial"), {"+OK last", "partial"}},
    };
    // Each case gets its own agent, server and connection, so neither buffered bytes nor counts
    // carry over between cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AgentState agent;
        // The close step makes the server end the stream after its reply, so readAll stops on end
        // of stream rather than on its limit.
        ScriptedServer server({c.reply, close()});
        LineConnection connection(agent);
        ASSERT_EQ(connection.open("127.0.0.1", server.port(), GenerousTimeoutMs), 1);
        EXPECT_EQ(readAll(connection), c.lines);
        EXPECT_TRUE(connection.endOfStream());
        EXPECT_EQ(connection.lastError(), 0);
        // waitFinished means the whole script was played; an empty failures list means the server
        // saw nothing it did not expect.
        EXPECT_TRUE(server.waitFinished());
        EXPECT_TRUE(server.failures().empty());
    }
}

TEST(LineConnection, SecondLineOfASegmentComesFromTheBuffer) {
    AgentState agent;
    // Both lines go out in one segment, and the stall keeps the socket open, so the kill rather
    // than a close ends the stream.
    ScriptedServer server({sendRaw("+OK one\r\n+OK two\r\n"), stall(2000), sendLine("+OK three")});
    LineConnection connection(agent);
    ASSERT_EQ(connection.open("127.0.0.1", server.port(), GenerousTimeoutMs), 1);
    EXPECT_EQ(connection.readLine(), "+OK one");
    // With the connection killed, only the buffer can still deliver the second line.
    killConnection(agent, connection.socket());
    EXPECT_EQ(connection.readLine(), "+OK two");
    EXPECT_EQ(connection.lastError(), 0);
    // Once the buffer is empty the read reaches the killed socket: an empty line with
    // ConnectionErrorSocket, not end of stream.
    EXPECT_EQ(connection.readLine(), "");
    EXPECT_EQ(connection.lastError(), ConnectionErrorSocket);
}

TEST(LineConnection, PartialLineAtCloseIsReturnedOnce) {
    AgentState agent;
    ScriptedServer server({closeMidLine("+OK par")});
    LineConnection connection(agent);
    ASSERT_EQ(connection.open("127.0.0.1", server.port(), GenerousTimeoutMs), 1);
    // The unterminated tail is returned as a line with end of stream set; lastLineComplete false
    // lets the caller tell it from a full line.
    EXPECT_EQ(connection.readLine(), "+OK par");
    EXPECT_TRUE(connection.endOfStream());
    EXPECT_FALSE(connection.lastLineComplete());
    // End of stream stays set: every later read returns an empty line, and none of them counts as
    // an error.
    for (int again = 0; again < 2; ++again) {
        EXPECT_EQ(connection.readLine(), "");
        EXPECT_TRUE(connection.endOfStream());
        EXPECT_EQ(connection.lastError(), 0);
    }
}

TEST(LineConnection, ReadIntoAKeptTextReplacesItsContent) {
    AgentState agent;
    ScriptedServer server({sendRaw("a much longer first line\r\nsecond\r\n"), stall(200), closeMidLine("la")});
    LineConnection connection(agent);
    ASSERT_EQ(connection.open("127.0.0.1", server.port(), GenerousTimeoutMs), 1);
    // Pre-filled with text so the test shows each read replaces the content; "second" after the
    // longer first line would leave old bytes behind if it only overwrote them.
    std::string line = "left over from before";
    // "la" is the partial line left by closeMidLine, and the final "" is the read after end of
    // stream.
    const char* expected[] = {"a much longer first line", "second", "la", ""};
    for (const char* text : expected) {
        connection.readLine(line);
        EXPECT_EQ(line, text);
    }
    EXPECT_TRUE(connection.endOfStream());
}

TEST(LineConnection, SilentServerTimesOut) {
    AgentState agent;
    ScriptedServer server({sendLine("+OK hello"), stall(3000)});
    LineConnection connection(agent);
    // The 300 ms given to open also limits the reads: the 3000 ms stall outlasts it.
    ASSERT_EQ(connection.open("127.0.0.1", server.port(), 300), 1);
    EXPECT_EQ(connection.readLine(), "+OK hello");
    EXPECT_EQ(connection.readLine(), "");
    EXPECT_EQ(connection.lastError(), ConnectionErrorTimedOut);
    // A time-out between lines is an error, not the end of the stream.
    EXPECT_FALSE(connection.endOfStream());
}

TEST(LineConnection, TimeOutPartWayThroughALineEndsTheStream) {
    AgentState agent;
    ScriptedServer server({sendRaw("+OK half a li"), stall(3000), sendLine("ne")});
    LineConnection connection(agent);
    ASSERT_EQ(connection.open("127.0.0.1", server.port(), 300), 1);
    // With part of a line buffered, the time-out instead returns that part and ends the stream, so
    // the "ne" sent later is never read.
    EXPECT_EQ(connection.readLine(), "+OK half a li");
    EXPECT_TRUE(connection.endOfStream());
    EXPECT_FALSE(connection.lastLineComplete());
    EXPECT_EQ(connection.readLine(), "");
}

// Every piece but the last leaves the line incomplete; a line of exactly a multiple of the piece
// size ends with its last piece, and the line after it stays a line of its own.
TEST(LineConnection, LongLinesComeInPiecesOf64KiB) {
    const struct {
        std::size_t length;
        std::vector<std::size_t> pieces;
    } cases[] = {
        {200000, {65536, 65536, 65536, 3392}},
        {65536, {65536}},  // exactly one piece: no empty line after it
        {65537, {65536, 1}},
        {131072, {65536, 65536}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        AgentState agent;
        // CR bytes inside the line do not count towards a piece.
        std::string line(c.length, 'x');
        std::string withCarriageReturns;
        for (std::size_t i = 0; i < line.size(); ++i) {
            withCarriageReturns += line[i];
            if (i % 1000 == 999) withCarriageReturns += '\r';
        }
        ScriptedServer server({sendRaw(withCarriageReturns + "\r\n+OK after\r\n"), close()});
        LineConnection connection(agent);
        ASSERT_EQ(connection.open("127.0.0.1", server.port(), GenerousTimeoutMs), 1);
        for (std::size_t index = 0; index < c.pieces.size(); ++index) {
            // Only the last piece of the long line reports a complete line.
            EXPECT_EQ(connection.readLine(), std::string(c.pieces[index], 'x'));
            EXPECT_EQ(connection.lastLineComplete(), index + 1 == c.pieces.size());
        }
        EXPECT_EQ(connection.readLine(), "+OK after");
        EXPECT_TRUE(connection.lastLineComplete());
        // After the server closes, the read returns empty with lastLineComplete false.
        EXPECT_EQ(connection.readLine(), "");
        EXPECT_FALSE(connection.lastLineComplete());
        EXPECT_TRUE(connection.endOfStream());
    }
}

TEST(LineConnection, SendsEveryByteAndTheServerRecordsTheLines) {
    AgentState agent;
    // A line of 3,000,000 bytes, so send's return of 1 is checked against a line the server must
    // receive byte for byte.
    const std::string bigLine(3000000, 'b');
    // expect checks the exact line it receives; receiveLine records whatever line comes.
    ScriptedServer server({sendLine("+OK ready"), expect("USER bob"), sendLine("+OK"), receiveLine(),
                           sendLine("+OK got it")});
    LineConnection connection(agent);
    // A host name rather than a numeric address, so open must resolve it.
    ASSERT_EQ(connection.open("localhost", server.port(), GenerousTimeoutMs), 1);
    EXPECT_EQ(connection.readLine(), "+OK ready");
    EXPECT_EQ(connection.send("USER bob\r\n"), 1);
    EXPECT_EQ(connection.readLine(), "+OK");
    EXPECT_EQ(connection.send(bigLine + "\r\n"), 1);
    EXPECT_EQ(connection.readLine(), "+OK got it");
    EXPECT_EQ(connection.send("QUIT\r\n"), 1);
    connection.close();
    ASSERT_TRUE(server.waitFinished());
    EXPECT_TRUE(server.failures().empty());
    std::vector<std::string> received = server.received();
    // The server records each line the client sent, without its CR LF, in the order sent.
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0], "USER bob");
    EXPECT_EQ(received[1], bigLine);
    EXPECT_EQ(received[2], "QUIT");
}

TEST(LineConnection, FailedOpenLeavesAClosedConnection) {
    AgentState agent;
    LineConnection connection(agent);
    // Nothing accepts on this port, so open returns 0 with ConnectionErrorSocket.
    EXPECT_EQ(connection.open("127.0.0.1", loopback::closedPort(), 1000), 0);
    EXPECT_EQ(connection.lastError(), ConnectionErrorSocket);
    EXPECT_FALSE(connection.isOpen());
    // A connection that is not open reports this fixed address unless the agent sets
    // fixedLocalAddress, as the end of the test shows.
    EXPECT_EQ(connection.localAddress(), "0.0.0.1");
    EXPECT_EQ(connection.readLine(), "");
    // Reads and sends on a connection that never opened fail with ConnectionErrorNotOpen, which
    // differs from the socket error of the failed open.
    EXPECT_EQ(connection.lastError(), ConnectionErrorNotOpen);
    EXPECT_EQ(connection.send("NOOP\r\n"), 0);
    EXPECT_EQ(connection.lastError(), ConnectionErrorNotOpen);
    // Closing twice is harmless and leaves the open-connection count at zero.
    connection.close();
    connection.close();
    EXPECT_EQ(agent.openConnections.load(), 0);

    agent.fixedLocalAddress = "192.168.7.9";
    EXPECT_EQ(connection.localAddress(), "192.168.7.9");
}

TEST(LineConnection, OpenFailsOnUnusableAddresses) {
    const struct {
        const char* host;
        int port;
    } cases[] = {{"127.0.0.1", loopback::closedPort()}, {"", 110}, {"127.0.0.1", 0}, {"127.0.0.1", 70000}};
    for (const auto& c : cases) {
        AgentState agent;
        LineConnection connection(agent);
        EXPECT_EQ(connection.open(c.host, c.port, 1000), 0) << c.host << ":" << c.port;
        EXPECT_EQ(connection.lastError(), ConnectionErrorSocket);
        EXPECT_FALSE(connection.isOpen());
        EXPECT_EQ(agent.openConnections.load(), 0);
    }
}

TEST(LineConnection, LocalAddressOfAnOpenConnection) {
    AgentState agent;
    ScriptedServer server({stall(200)});
    LineConnection connection(agent);
    ASSERT_EQ(connection.open("127.0.0.1", server.port(), GenerousTimeoutMs), 1);
    // Without a fixed address the socket's own local address is reported; fixedLocalAddress
    // overrides it even while open.
    EXPECT_EQ(connection.localAddress(), "127.0.0.1");
    agent.fixedLocalAddress = "10.0.0.5";
    EXPECT_EQ(connection.localAddress(), "10.0.0.5");
}

TEST(LineConnection, CountsOpenConnectionsForTheNumberLimit) {
    AgentState agent;
    // nextConnection lets the script accept a second client, so both opens succeed against one
    // server.
    ScriptedServer server({stall(200), nextConnection(), stall(200)});
    {
        LineConnection first(agent), second(agent);
        ASSERT_EQ(first.open("127.0.0.1", server.port(), GenerousTimeoutMs), 1);
        ASSERT_EQ(second.open("127.0.0.1", server.port(), GenerousTimeoutMs), 1);
        EXPECT_EQ(agent.openConnections.load(), 2);
        // close lowers the count at once; the destructor of the other connection lowers it to zero
        // at the end of the block.
        first.close();
        EXPECT_EQ(agent.openConnections.load(), 1);
    }
    EXPECT_EQ(agent.openConnections.load(), 0);

    const struct {
        int open;
        bool available;
    } limits[] = {{0, true}, {998, true}, {999, false}, {1200, false}};
    for (const auto& limit : limits) {
        // The count is set directly, so no sockets are needed to reach the limit.
        agent.openConnections = limit.open;
        EXPECT_EQ(connectionHandlesAvailable(agent), limit.available) << limit.open;
    }
}

TEST(LineConnection, KillFromAnotherThreadEndsAPendingRead) {
    AgentState agent;
    // Without the kill the read would wait through the stall and get the late line.
    ScriptedServer server({sendLine("+OK hello"), stall(20000), sendLine("+OK too late")});
    LineConnection connection(agent);
    ASSERT_EQ(connection.open("127.0.0.1", server.port(), 60000), 1);
    ASSERT_EQ(connection.readLine(), "+OK hello");
    // The handle goes through an atomic so the console thread reads it without a data race.
    std::atomic<platform::SocketHandle> published{connection.socket()};
    std::thread console([&agent, &published] {
        // The delay lets the main thread reach its read, which then waits in the stall.
        platform::sleepMs(200);
        killConnection(agent, published.load());
    });
    std::string line = connection.readLine();
    // Taken right after the read returns: 1 step means only the first line had been sent, so the
    // kill, not the late line, ended the read.
    const int stepsWhenReturned = server.stepsPlayed();
    console.join();
    EXPECT_EQ(line, "");
    EXPECT_EQ(connection.lastError(), ConnectionErrorSocket);
    EXPECT_EQ(stepsWhenReturned, 1) << "the read returned only when the server spoke again";
    // After the kill, reads and sends keep failing, and close still lowers the count to zero.
    EXPECT_EQ(connection.readLine(), "");
    EXPECT_EQ(connection.send("QUIT\r\n"), 0);
    connection.close();
    EXPECT_EQ(agent.openConnections.load(), 0);
}

TEST(LineConnection, KillFromAnotherThreadEndsAPendingSend) {
    AgentState agent;
    // The server reads nothing during its stall, so the send fills every buffer and waits.
    ScriptedServer server({stall(20000)});
    LineConnection connection(agent);
    ASSERT_EQ(connection.open("127.0.0.1", server.port(), 60000), 1);
    std::atomic<platform::SocketHandle> published{connection.socket()};
    std::thread console([&agent, &published] {
        platform::sleepMs(200);
        killConnection(agent, published.load());
    });
    // 64 MiB to a server that reads nothing cannot be taken in full, so send waits until the kill
    // ends it with 0.
    const int sent = connection.send(std::string(64 * 1024 * 1024, 's'));
    const int stepsWhenReturned = server.stepsPlayed();
    console.join();
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(connection.lastError(), ConnectionErrorSocket);
    EXPECT_EQ(stepsWhenReturned, 0) << "the send returned only when the server read again";
}

TEST(LineConnection, KillOfAnotherSocketLeavesTheConnectionAlone) {
    AgentState agent;
    ScriptedServer first({sendLine("+OK one"), stall(500), sendLine("+OK two")});
    ScriptedServer second({stall(500)});
    LineConnection working(agent), killed(agent);
    ASSERT_EQ(working.open("127.0.0.1", first.port(), GenerousTimeoutMs), 1);
    ASSERT_EQ(killed.open("127.0.0.1", second.port(), GenerousTimeoutMs), 1);
    // Killing one socket before reading from the other shows that kill touches only the handle it
    // is given.
    killConnection(agent, killed.socket());
    EXPECT_EQ(working.readLine(), "+OK one");
    // The working connection gets both lines, across the 500 ms stall.
    EXPECT_EQ(working.readLine(), "+OK two");
    EXPECT_EQ(working.lastError(), 0);
    // Once the killed connection is closed, its handle number may come back for a new socket.
    const platform::SocketHandle killedHandle = killed.socket();
    ASSERT_TRUE(killed.killed());
    killed.close();
    // Once the connection is closed, socketShutDown on the old number reports false.
    EXPECT_FALSE(platform::socketShutDown(killedHandle));
}

TEST(ScriptedServer, ReportsAMismatchInsteadOfHanging) {
    AgentState agent;
    // The second argument limits how long the server waits; after the mismatch on expect it closes
    // without sending its last line.
    ScriptedServer server({sendLine("+OK"), expect("USER bob"), sendLine("+OK never sent")}, 500);
    LineConnection connection(agent);
    ASSERT_EQ(connection.open("127.0.0.1", server.port(), GenerousTimeoutMs), 1);
    EXPECT_EQ(connection.readLine(), "+OK");
    EXPECT_EQ(connection.send("USER alice\r\n"), 1);
    EXPECT_EQ(connection.readLine(), "");  // the server gives up and closes
    ASSERT_TRUE(server.waitFinished());
    ASSERT_EQ(server.failures().size(), 1u);
    // The failure text names the line that did arrive.
    EXPECT_NE(server.failures()[0].find("USER alice"), std::string::npos);
    // The mismatched line is still recorded as received.
    EXPECT_EQ(server.received(), std::vector<std::string>{"USER alice"});
}

TEST(ScriptedServer, ReportsAClientThatNeverCame) {
    ScriptedServer server({sendLine("+OK")}, 300);
    ASSERT_TRUE(server.waitFinished());
    // With no client the script cannot start, and the server reports exactly this one failure.
    EXPECT_EQ(server.failures(), std::vector<std::string>{"no client connected"});
}

}  // namespace
