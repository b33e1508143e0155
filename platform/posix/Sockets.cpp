#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/Platform.h"
#include "platform/ShutDownSockets.h"

namespace platform {

namespace {

int descriptorOf(SocketHandle socket) { return static_cast<int>(socket); }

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

}  // namespace

SocketHandle connectTcp(const std::string& host, int port) {
    if (host.empty() || port <= 0 || port > 65535) return InvalidSocket;
    addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* addresses = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &addresses) != 0 || addresses == nullptr) {
        return InvalidSocket;
    }
    int descriptor = ::socket(addresses->ai_family, addresses->ai_socktype | SOCK_CLOEXEC, addresses->ai_protocol);
    if (descriptor >= 0) {
        int result;
        do {
            result = ::connect(descriptor, addresses->ai_addr, addresses->ai_addrlen);
        } while (result < 0 && errno == EINTR);
        if (result < 0) {
            ::close(descriptor);
            descriptor = -1;
        } else {
            int noDelay = 1;
            ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
        }
    }
    ::freeaddrinfo(addresses);
    return descriptor < 0 ? InvalidSocket : static_cast<SocketHandle>(descriptor);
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
        return got < 0 ? -1 : static_cast<long>(got);
    }
}

std::string socketLocalAddress(SocketHandle socket) {
    sockaddr_in local {};
    socklen_t length = sizeof local;
    if (socket == InvalidSocket
        || ::getsockname(descriptorOf(socket), reinterpret_cast<sockaddr*>(&local), &length) != 0
        || local.sin_family != AF_INET) {
        return {};
    }
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) == nullptr) return {};
    return text;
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
