// The platform layer's sockets, exercised through its interface only, so that both systems are
// held to the same behaviour (above all in how a kill from another thread reaches the owner).
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "platform/Platform.h"
#include "tests/support/Loopback.h"

using namespace platform;

namespace {

struct LoopbackPair {
    SocketHandle listener = InvalidSocket;
    SocketHandle client = InvalidSocket;
    SocketHandle server = InvalidSocket;
    int port = 0;

    LoopbackPair() {
        listener = loopback::listen(port);
        if (listener == InvalidSocket) return;
        client = connectTcp("127.0.0.1", port);
        if (client != InvalidSocket) server = loopback::accept(listener, 30000);
    }
    ~LoopbackPair() {
        for (SocketHandle socket : {client, server, listener}) closeSocket(socket);
    }
    bool ready() const { return server != InvalidSocket && client != InvalidSocket; }
};

std::string receiveText(SocketHandle socket, std::size_t wanted) {
    std::string text;
    char buffer[256];
    while (text.size() < wanted && waitReadable(socket, 30000) == SocketWait::Ready) {
        const long got = receiveSome(socket, buffer, sizeof buffer);
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

TEST(PlatformSockets, LoopbackConversationBothWays) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.ready());
    EXPECT_GT(pair.port, 0);
    EXPECT_EQ(socketLocalAddress(pair.client), "127.0.0.1");

    EXPECT_EQ(waitReadable(pair.client, 0), SocketWait::TimedOut);
    EXPECT_EQ(waitWritable(pair.client, 30000), SocketWait::Ready);
    const std::string greeting = "+OK ready\r\n";
    ASSERT_EQ(sendSome(pair.server, greeting.data(), greeting.size()), static_cast<long>(greeting.size()));
    EXPECT_EQ(receiveText(pair.client, greeting.size()), greeting);
    const std::string command = "QUIT\r\n";
    ASSERT_EQ(sendSome(pair.client, command.data(), command.size()), static_cast<long>(command.size()));
    EXPECT_EQ(receiveText(pair.server, command.size()), command);

    // The peer closing its side is end of stream.
    closeSocket(pair.server);
    pair.server = InvalidSocket;
    ASSERT_EQ(waitReadable(pair.client, 30000), SocketWait::Ready);
    char buffer[16];
    EXPECT_EQ(receiveSome(pair.client, buffer, sizeof buffer), 0);
}

TEST(PlatformSockets, ConnectsByNameAndFailsCleanly) {
    int port = 0;
    SocketHandle listener = loopback::listen(port);
    ASSERT_NE(listener, InvalidSocket);
    SocketHandle byName = connectTcp("localhost", port);
    EXPECT_NE(byName, InvalidSocket);
    SocketHandle accepted = loopback::accept(listener, 30000);
    EXPECT_NE(accepted, InvalidSocket);
    closeSocket(byName);
    closeSocket(accepted);
    EXPECT_EQ(loopback::accept(listener, 0), InvalidSocket) << "nobody is connecting";
    closeSocket(listener);

    // Nobody listens on the port any more.
    EXPECT_EQ(connectTcp("127.0.0.1", port), InvalidSocket);
    EXPECT_EQ(connectTcp("no-such-host.invalid", 110), InvalidSocket);
    EXPECT_EQ(connectTcp("", 110), InvalidSocket);
}

// A kill reaches the owner alike on both systems: the pending wait fails, and so does every later
// wait, send and receive, until the owner closes the socket.
TEST(PlatformSockets, ShutdownFromAnotherThreadWakesAWaitingReader) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.ready());
    std::atomic<int> waitResult{-1};
    std::atomic<long> receiveResult{1};
    std::atomic<bool> waiting{false};
    Thread reader;
    ASSERT_TRUE(reader.start([&] {
        waiting.store(true);
        const SocketWait result = waitReadable(pair.client, 30000);
        waitResult.store(static_cast<int>(result));
        char buffer[16];
        receiveResult.store(receiveSome(pair.client, buffer, sizeof buffer));
    }));
    while (!waiting.load()) sleepMs(1);
    sleepMs(100);  // let the reader settle into its wait
    shutdownSocket(pair.client);
    reader.join();
    EXPECT_EQ(waitResult.load(), static_cast<int>(SocketWait::Failed));
    EXPECT_EQ(receiveResult.load(), -1) << "a kill is no regular end of the stream";
    EXPECT_TRUE(socketShutDown(pair.client));
    EXPECT_EQ(waitWritable(pair.client, 1000), SocketWait::Failed);
    EXPECT_EQ(sendSome(pair.client, "x", 1), -1);
}

// A writer whose peer reads nothing fills every buffer and then waits for room; the kill ends
// that wait (or the send that follows it) instead of the 30 seconds.
TEST(PlatformSockets, ShutdownFromAnotherThreadWakesAWaitingWriter) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.ready());
    enum Outcome { Running, WaitFailed, SendFailed, WaitTimedOut };
    std::atomic<int> outcome{Running};
    Thread writer;
    ASSERT_TRUE(writer.start([&] {
        const std::string block(65536, 'w');
        for (;;) {
            const SocketWait room = waitWritable(pair.client, 30000);
            if (room != SocketWait::Ready) {
                outcome.store(room == SocketWait::Failed ? WaitFailed : WaitTimedOut);
                return;
            }
            if (sendSome(pair.client, block.data(), block.size()) < 0) {
                outcome.store(SendFailed);
                return;
            }
        }
    }));
    sleepMs(500);   // long enough to fill the buffers and settle into the wait
    ASSERT_EQ(outcome.load(), Running);
    shutdownSocket(pair.client);
    writer.join();
    EXPECT_TRUE(outcome.load() == WaitFailed || outcome.load() == SendFailed) << outcome.load();
}

TEST(PlatformSockets, ShutdownWakesAPendingReceive) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.ready());
    std::atomic<long> receiveResult{1};
    std::atomic<bool> started{false};
    Thread reader;
    ASSERT_TRUE(reader.start([&] {
        started.store(true);
        char buffer[16];
        receiveResult.store(receiveSome(pair.client, buffer, sizeof buffer));
    }));
    while (!started.load()) sleepMs(1);
    sleepMs(100);
    shutdownSocket(pair.client);
    reader.join();
    EXPECT_EQ(receiveResult.load(), -1);
}

}  // namespace
