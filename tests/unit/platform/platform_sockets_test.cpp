// The platform layer's sockets, exercised through its interface only, so that both systems are
// held to the same behaviour (above all in how a kill from another thread reaches the owner).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/AddressText.h"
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

// Accepts the pending connection of client on listener and closes both ends; whether one came.
bool acceptedAndClosed(SocketHandle listener, SocketHandle client) {
    if (client == InvalidSocket) return false;
    SocketHandle accepted = loopback::accept(listener, 30000);
    closeSocket(client);
    closeSocket(accepted);
    return accepted != InvalidSocket;
}

TEST(PlatformSockets, Ipv6LoopbackConversation) {
    int port = 0;
    SocketHandle listener = loopback::listenIpv6(port);
    if (listener == InvalidSocket) GTEST_SKIP() << "this machine has no IPv6 loopback address ::1";
    SocketHandle client = connectTcp("::1", port);
    ASSERT_NE(client, InvalidSocket);
    SocketHandle server = loopback::accept(listener, 30000);
    ASSERT_NE(server, InvalidSocket);
    EXPECT_EQ(socketLocalAddress(client), "::1");
    EXPECT_EQ(socketLocalAddress(server), "::1");
    const std::string greeting = "200 ready\r\n";
    ASSERT_EQ(sendSome(server, greeting.data(), greeting.size()), static_cast<long>(greeting.size()));
    EXPECT_EQ(receiveText(client, greeting.size()), greeting);
    for (SocketHandle socket : {client, server, listener}) closeSocket(socket);
}

// Which written forms of a host reach a listener on the IPv4 or the IPv6 loopback address, and
// which do not (none of them needs a name server: a malformed literal would be asked of one).
TEST(PlatformSockets, HostFormsAndTheFamilyTheyReach) {
    int port4 = 0;
    int port6 = 0;
    SocketHandle listener4 = loopback::listen(port4);
    SocketHandle listener6 = loopback::listenIpv6(port6);
    ASSERT_NE(listener4, InvalidSocket);
    if (listener6 == InvalidSocket) GTEST_SKIP() << "this machine has no IPv6 loopback address ::1";
    const struct {
        const char* host;
        int family;  // the listener it is given the port of
        bool connects;
    } cases[] = {
        {"127.0.0.1", 4, true},
        {"[127.0.0.1]", 4, true},
        {"localhost", 4, true},
        {"::1", 6, true},
        {"[::1]", 6, true},
        {"0:0:0:0:0:0:0:1", 6, true},
        {"::1", 4, false},        // nobody listens on ::1 at the IPv4 listener's port
        {"127.0.0.1", 6, false},  // nor on 127.0.0.1 at the IPv6 one's
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " to the IPv" + std::to_string(c.family) + " listener");
        SocketHandle listener = c.family == 6 ? listener6 : listener4;
        SocketHandle client = connectTcp(c.host, c.family == 6 ? port6 : port4);
        EXPECT_EQ(client != InvalidSocket, c.connects);
        if (c.connects) EXPECT_TRUE(acceptedAndClosed(listener, client));
        else closeSocket(client);
    }
    closeSocket(listener4);
    closeSocket(listener6);
}

// A name with both loopback addresses, and a server on only the one the resolver names last: the
// first attempt is refused and the connection comes about through the next address.
TEST(PlatformSockets, ARefusedFirstAddressFallsThroughToTheNext) {
    for (const char* name : {"localhost", "ip6-localhost", "localhost6", "ip6-loopback"}) {
        const std::vector<int> families = loopback::resolvedFamilies(name);
        if (families.empty() || families.front() == families.back()) continue;
        int port = 0;
        SocketHandle listener = families.back() == 6 ? loopback::listenIpv6(port) : loopback::listen(port);
        ASSERT_NE(listener, InvalidSocket) << name;
        EXPECT_TRUE(acceptedAndClosed(listener, connectTcp(name, port))) << name;
        closeSocket(listener);
        return;
    }
    GTEST_SKIP() << "no loopback name here resolves to both 127.0.0.1 and ::1 (see the hosts file)";
}

TEST(PlatformSockets, AddressTexts) {
    const struct {
        unsigned char bytes[16];
        const char* text;
    } ipv6Cases[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
        {{}, "::"},
        {{0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}, "fd00::2"},
        {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1}, "2001:db8::1:0:0:1"},   // first of equal runs
        {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}, "2001:db8:0:1:1:1:1:1"}, // one zero group stays
        {{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x02, 0xfc, 0xab, 0xff, 0xfe, 0, 0, 0x01}, "fe80::2fc:abff:fe00:1"},
        {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "2001:db8::"},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 2, 33}, "192.0.2.33"},  // IPv4-mapped
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 192, 0, 2, 33}, "::c000:221"},
    };
    for (const auto& c : ipv6Cases) EXPECT_EQ(ipv6Text(c.bytes), c.text);
    const unsigned char ipv4[4] = {10, 0, 255, 7};
    EXPECT_EQ(ipv4Text(ipv4), "10.0.255.7");

    EXPECT_EQ(withoutAddressBrackets("[::1]"), "::1");
    EXPECT_EQ(withoutAddressBrackets("[fd00::2"), "[fd00::2");
    EXPECT_EQ(withoutAddressBrackets("[]"), "[]");
    EXPECT_EQ(withoutAddressBrackets("mail.example.org"), "mail.example.org");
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
