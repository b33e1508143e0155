#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "platform/AddressText.h"
#include "platform/Platform.h"
#include "platform/ShutDownSockets.h"

namespace platform {

namespace {

// Winsock must be started once per process before the first socket call.
bool socketsReady() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] {
        WSADATA data;
        ready = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    });
    return ready;
}

SOCKET socketOf(SocketHandle socket) { return static_cast<SOCKET>(socket); }

// A server that writes a reply in two pieces (a status line, then the text) holds the second one
// back under Nagle's rule until the first is acknowledged, while a delayed acknowledgement waits
// for data to ride along with. Windows 10 and later acknowledge every segment once asked to, for
// the socket's whole life; older systems (and wine) refuse the request and keep delaying, which
// only a deeper pipeline hides.
void acknowledgeEverySegment(SOCKET handle) {
    constexpr DWORD setAckFrequency = 0x98000017;  // SIO_TCP_SET_ACK_FREQUENCY, missing in mingw
    DWORD frequency = 1;
    DWORD returned = 0;
    ::WSAIoctl(handle, setAckFrequency, &frequency, sizeof frequency, nullptr, 0, &returned, nullptr, nullptr);
}

// A wait in select() or recv() is not reliably woken by shutdown() from another thread (wine never
// wakes it), so waits run in short slices and look at the shut-down mark in between; this is the
// one place in the program that slices a wait for a kill.
constexpr int waitSliceMs = 50;

SocketWait selectOnce(SocketHandle socket, bool forWriting, int timeoutMs) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(socketOf(socket), &set);
    // A failed connection or a broken socket shows in the exception set; the following receive
    // or send reports it.
    fd_set failures;
    FD_ZERO(&failures);
    FD_SET(socketOf(socket), &failures);
    timeval limit {timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    const int result = ::select(0, forWriting ? nullptr : &set, forWriting ? &set : nullptr, &failures, &limit);
    if (result == SOCKET_ERROR) return SocketWait::Failed;
    return result == 0 ? SocketWait::TimedOut : SocketWait::Ready;
}

SocketWait waitFor(SocketHandle socket, bool forWriting, int timeoutMs) {
    if (socket == InvalidSocket) return SocketWait::Failed;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        if (shutdown_registry::contains(socket)) return SocketWait::Failed;
        int slice = waitSliceMs;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            slice = static_cast<int>(std::max<long long>(0, std::min<long long>(left, waitSliceMs)));
        }
        const SocketWait result = selectOnce(socket, forWriting, slice);
        if (shutdown_registry::contains(socket)) return SocketWait::Failed;
        if (result != SocketWait::TimedOut) return result;
        if (timeoutMs >= 0 && Clock::now() >= deadline) return SocketWait::TimedOut;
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
    if (!socketsReady() || host.empty() || port <= 0 || port > 65535) return InvalidSocket;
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
    SOCKET handle = INVALID_SOCKET;
    for (const addrinfo* address = addresses; address != nullptr && handle == INVALID_SOCKET;
         address = address->ai_next) {
        handle = ::socket(address->ai_family, address->ai_socktype, address->ai_protocol);
        if (handle != INVALID_SOCKET
            && ::connect(handle, address->ai_addr, static_cast<int>(address->ai_addrlen)) == SOCKET_ERROR) {
            ::closesocket(handle);
            handle = INVALID_SOCKET;
        }
    }
    ::freeaddrinfo(addresses);
    if (handle == INVALID_SOCKET) return InvalidSocket;
    BOOL noDelay = TRUE;
    ::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
    acknowledgeEverySegment(handle);
    return static_cast<SocketHandle>(handle);
}

SocketWait waitReadable(SocketHandle socket, int timeoutMs) { return waitFor(socket, false, timeoutMs); }

SocketWait waitWritable(SocketHandle socket, int timeoutMs) { return waitFor(socket, true, timeoutMs); }

// Sends at most one modest piece, and only once select() has seen room for it: a large blocking
// send would sit inside the system where neither the time-out nor a kill reaches it.
long sendSome(SocketHandle socket, const char* data, std::size_t size) {
    if (socket == InvalidSocket || size == 0) return -1;
    const SocketWait room = waitFor(socket, true, 0);
    if (room == SocketWait::TimedOut) return 0;
    if (room != SocketWait::Ready) return -1;
    const int chunk = static_cast<int>(std::min<std::size_t>(size, 16384));
    const int sent = ::send(socketOf(socket), data, chunk, 0);
    return sent > 0 && !shutdown_registry::contains(socket) ? sent : -1;
}

long receiveSome(SocketHandle socket, char* buffer, std::size_t size) {
    if (socket == InvalidSocket) return -1;
    if (waitFor(socket, false, -1) != SocketWait::Ready) return -1;
    const int chunk = static_cast<int>(std::min<std::size_t>(size, 1u << 30));
    const int got = ::recv(socketOf(socket), buffer, chunk, 0);
    if (got <= 0 && shutdown_registry::contains(socket)) return -1;
    return got == SOCKET_ERROR ? -1 : got;
}

std::string socketLocalAddress(SocketHandle socket) {
    sockaddr_storage local {};
    int length = sizeof local;
    if (socket == InvalidSocket || ::getsockname(socketOf(socket), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        return {};
    }
    return addressText(local);
}

void shutdownSocket(SocketHandle socket) {
    if (socket == InvalidSocket) return;
    shutdown_registry::add(socket);
    ::shutdown(socketOf(socket), SD_BOTH);
}

bool socketShutDown(SocketHandle socket) { return shutdown_registry::contains(socket); }

// The handle may be given to a new socket as soon as this one is closed; it must not inherit
// the shut-down mark.
void closeSocket(SocketHandle socket) {
    if (socket == InvalidSocket) return;
    shutdown_registry::remove(socket);
    ::closesocket(socketOf(socket));
}

}  // namespace platform
