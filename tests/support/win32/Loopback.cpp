/*
 * Opens TCP listeners on the IPv4 or IPv6 loopback address with a port the system picks, tells
 * which address families a host name resolves to, accepts one connection within a timeout and sets
 * a socket's buffer sizes. Each listen and lookup first starts Winsock itself, so these calls work
 * even before any other socket call; the listeners share one binding path that fills in the chosen
 * port.
 */
#include "tests/support/Loopback.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace loopback {

namespace {

// The platform layer starts Winsock with its first socket call; a listener may come first.
bool socketsStarted() {
    WSADATA data;
    // Asks for Winsock 2.2; when this fails, listening returns an invalid handle and a lookup an
    // empty list.
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

// Binds to the given loopback address with port 0 and reads back the port the system chose.
platform::SocketHandle listenAt(sockaddr_storage address, int size, int& port) {
    // Zeroed first so that every failure below leaves the caller a port of 0.
    port = 0;
    if (!socketsStarted()) return platform::InvalidSocket;
    SOCKET handle = ::socket(address.ss_family, SOCK_STREAM, IPPROTO_TCP);
    if (handle == INVALID_SOCKET) return platform::InvalidSocket;
    // getsockname writes back into the same storage, with the length starting at the size of the
    // family's own address structure.
    int length = size;
    // Backlog of 16; on any failed step the socket is closed before returning, so a failure leaves
    // no open handle.
    if (::bind(handle, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(handle, 16) != 0
        || ::getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::closesocket(handle);
        return platform::InvalidSocket;
    }
    // The bound port comes back in network byte order and is converted for the caller, read from
    // the IPv6 or IPv4 layout by family.
    port = address.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6&>(address).sin6_port)
                                         : ntohs(reinterpret_cast<sockaddr_in&>(address).sin_port);
    return static_cast<platform::SocketHandle>(handle);
}

}  // namespace

platform::SocketHandle listen(int& port) {
    sockaddr_storage storage {};
    // The zeroed storage leaves the port 0, which makes bind pick a free one; only the size of
    // sockaddr_in is passed, not the whole storage.
    auto& address = reinterpret_cast<sockaddr_in&>(storage);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return listenAt(storage, sizeof address, port);
}

platform::SocketHandle listenIpv6(int& port) {
    sockaddr_storage storage {};
    auto& address = reinterpret_cast<sockaddr_in6&>(storage);
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    return listenAt(storage, sizeof address, port);
}

std::vector<int> resolvedFamilies(const std::string& name) {
    std::vector<int> families;
    if (!socketsStarted()) return families;
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* addresses = nullptr;
    // The service "1" only gives the lookup a numeric port; on failure the list is empty, and each
    // entry returned adds one family, duplicates included, in resolver order.
    if (::getaddrinfo(name.c_str(), "1", &hints, &addresses) != 0) return families;
    for (const addrinfo* address = addresses; address != nullptr; address = address->ai_next) {
        // Any family other than AF_INET6 is counted as 4.
        families.push_back(address->ai_family == AF_INET6 ? 6 : 4);
    }
    ::freeaddrinfo(addresses);
    return families;
}

platform::SocketHandle accept(platform::SocketHandle listener, int timeoutMs) {
    // A timeout or a wait error both give an invalid handle; the peer's address is not collected.
    if (platform::waitReadable(listener, timeoutMs) != platform::SocketWait::Ready) return platform::InvalidSocket;
    const SOCKET handle = ::accept(static_cast<SOCKET>(listener), nullptr, nullptr);
    return handle == INVALID_SOCKET ? platform::InvalidSocket : static_cast<platform::SocketHandle>(handle);
}

void setBufferSizes(platform::SocketHandle socket, int bytes) {
    // setsockopt takes the value as a char pointer; the send and receive buffers get the same
    // size.
    const char* value = reinterpret_cast<const char*>(&bytes);
    ::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_SNDBUF, value, sizeof bytes);
    ::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_RCVBUF, value, sizeof bytes);
}

}  // namespace loopback
