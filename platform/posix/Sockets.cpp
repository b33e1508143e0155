#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/AddressText.h"
#include "platform/Platform.h"
#include "platform/ShutDownSockets.h"

namespace platform {

namespace {

int descriptorOf(SocketHandle socket) { return static_cast<int>(socket); }

// A server that writes a reply in two pieces (a status line, then the text) holds the second one
// back under Nagle's rule until the first is acknowledged, while a delayed acknowledgement waits
// for data to ride along with: a stall of some 40 ms per reply whenever the client has nothing
// to send yet. Linux forgets the setting after a while, so it is renewed after every receive.
void acknowledgeAtOnce(int descriptor) {
    const int on = 1;
    ::setsockopt(descriptor, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

// Waits for one poll event, going on after signals with the time that is left. A negative
// time-out waits without limit.
SocketWait waitFor(SocketHandle socket, short events, int timeoutMs) {
    if (socket == InvalidSocket || shutdown_registry::contains(socket)) return SocketWait::Failed;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        int remaining = -1;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            remaining = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
        pollfd entry {descriptorOf(socket), events, 0};
        const int result = ::poll(&entry, 1, remaining);
        if (result < 0) {
            if (errno == EINTR) continue;
            return SocketWait::Failed;
        }
        if (result == 0) return SocketWait::TimedOut;
        // shutdown() from another thread wakes poll() here; the kill must not pass for readiness.
        if ((entry.revents & POLLNVAL) || shutdown_registry::contains(socket)) return SocketWait::Failed;
        // Hang-up and errors count as ready: the following receive or send reports them.
        return SocketWait::Ready;
    }
}

// The address in its usual text form (see ipv6Text for an IPv4 peer seen through IPv6).
std::string addressText(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        return ipv4Text(reinterpret_cast<const unsigned char*>(&v4.sin_addr));
    }
    if (address.ss_family != AF_INET6) return {};
    return ipv6Text(reinterpret_cast<const sockaddr_in6&>(address).sin6_addr.s6_addr);
}

}  // namespace

SocketHandle connectTcp(const std::string& host, int port) {
    if (host.empty() || port <= 0 || port > 65535) return InvalidSocket;
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* addresses = nullptr;
    const std::string name = withoutAddressBrackets(host);
    const std::string service = std::to_string(port);
    if (::getaddrinfo(name.c_str(), service.c_str(), &hints, &addresses) != 0 || addresses == nullptr) {
        return InvalidSocket;
    }
    // The resolver orders the addresses by preference; a server that listens on only one of its
    // addresses (say IPv4 where the name also has an IPv6 one) is reached through the next.
    int descriptor = -1;
    for (const addrinfo* address = addresses; address != nullptr && descriptor < 0; address = address->ai_next) {
        descriptor = ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
        if (descriptor < 0) continue;
        int result;
        do {
            result = ::connect(descriptor, address->ai_addr, address->ai_addrlen);
        } while (result < 0 && errno == EINTR);
        if (result < 0) {
            ::close(descriptor);
            descriptor = -1;
        }
    }
    ::freeaddrinfo(addresses);
    if (descriptor < 0) return InvalidSocket;
    int noDelay = 1;
    ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    return static_cast<SocketHandle>(descriptor);
}

SocketWait waitReadable(SocketHandle socket, int timeoutMs) { return waitFor(socket, POLLIN, timeoutMs); }

SocketWait waitWritable(SocketHandle socket, int timeoutMs) { return waitFor(socket, POLLOUT, timeoutMs); }

long sendSome(SocketHandle socket, const char* data, std::size_t size) {
    if (socket == InvalidSocket || shutdown_registry::contains(socket)) return -1;
    for (;;) {
        // Never blocking keeps every wait in waitWritable, within reach of the time-out. A peer
        // that has gone must give an error here, not a signal that ends the program.
        const ssize_t sent = ::send(descriptorOf(socket), data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        return sent > 0 ? static_cast<long>(sent) : -1;
    }
}

long receiveSome(SocketHandle socket, char* buffer, std::size_t size) {
    if (socket == InvalidSocket || shutdown_registry::contains(socket)) return -1;
    for (;;) {
        const ssize_t got = ::recv(descriptorOf(socket), buffer, size, 0);
        if (got < 0 && errno == EINTR) continue;
        // A shutdown reads as the end of the stream; a kill must not.
        if (got <= 0 && shutdown_registry::contains(socket)) return -1;
        if (got > 0) acknowledgeAtOnce(descriptorOf(socket));
        return got < 0 ? -1 : static_cast<long>(got);
    }
}

std::string socketLocalAddress(SocketHandle socket) {
    sockaddr_storage local {};
    socklen_t length = sizeof local;
    if (socket == InvalidSocket
        || ::getsockname(descriptorOf(socket), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        return {};
    }
    return addressText(local);
}

// close() would not wake a thread that waits in poll() on the same socket; shutdown() does. The
// mark comes first, so that the woken owner sees it.
void shutdownSocket(SocketHandle socket) {
    if (socket == InvalidSocket) return;
    shutdown_registry::add(socket);
    ::shutdown(descriptorOf(socket), SHUT_RDWR);
}

bool socketShutDown(SocketHandle socket) { return shutdown_registry::contains(socket); }

void closeSocket(SocketHandle socket) {
    if (socket == InvalidSocket) return;
    shutdown_registry::remove(socket);
    ::close(descriptorOf(socket));
}

}  // namespace platform
