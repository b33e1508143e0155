/*
 * Opens listening TCP sockets on the IPv4 or IPv6 loopback address with a port the system picks,
 * accepts connections within a time-out, lists the address families a host name resolves to, and
 * sets socket buffer sizes. listen and listenIpv6 only fill in an address and pass it to listenAt,
 * which reports the chosen port through its out parameter.
 */
#include "tests/support/Loopback.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace loopback {

namespace {

// Binds to the given loopback address with port 0 and reads back the port the system chose.
platform::SocketHandle listenAt(sockaddr_storage address, socklen_t size, int& port) {
    // Reset first, so every failure path leaves port at 0.
    port = 0;
    // SOCK_CLOEXEC keeps the descriptor out of any child process that is later started with exec.
    const int descriptor = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (descriptor < 0) return platform::InvalidSocket;
    const int reuse = 1;
    ::setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    socklen_t length = size;
    // getsockname writes the bound address back over address, replacing port 0 with the real port.
    // Any of the three calls failing closes the descriptor.
    if (::bind(descriptor, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(descriptor, 16) != 0
        || ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(descriptor);
        return platform::InvalidSocket;
    }
    // The port is stored in network byte order, hence ntohs.
    port = address.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6&>(address).sin6_port)
                                         : ntohs(reinterpret_cast<sockaddr_in&>(address).sin_port);
    return static_cast<platform::SocketHandle>(descriptor);
}

}  // namespace

platform::SocketHandle listen(int& port) {
    sockaddr_storage storage {};
    auto& address = reinterpret_cast<sockaddr_in&>(storage);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // bind needs the exact size of the family's address, not the size of sockaddr_storage.
    return listenAt(storage, sizeof address, port);
}

platform::SocketHandle listenIpv6(int& port) {
    sockaddr_storage storage {};
    auto& address = reinterpret_cast<sockaddr_in6&>(storage);
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    return listenAt(storage, sizeof address, port);
}

// Gives one entry per address returned, 6 for IPv6 and 4 for any other family. A name with both
// kinds may give, say, {6, 4}, with repeats possible. The list is empty when resolution fails.
std::vector<int> resolvedFamilies(const std::string& name) {
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* addresses = nullptr;
    std::vector<int> families;
    if (::getaddrinfo(name.c_str(), "1", &hints, &addresses) != 0) return families;
    for (const addrinfo* address = addresses; address != nullptr; address = address->ai_next) {
        families.push_back(address->ai_family == AF_INET6 ? 6 : 4);
    }
    ::freeaddrinfo(addresses);
    return families;
}

platform::SocketHandle accept(platform::SocketHandle listener, int timeoutMs) {
    // Waits first, so the accept below does not block past timeoutMs.
    if (platform::waitReadable(listener, timeoutMs) != platform::SocketWait::Ready) return platform::InvalidSocket;
    int descriptor;
    // Retries when a signal interrupts accept4.
    do {
        descriptor = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor < 0 ? platform::InvalidSocket : static_cast<platform::SocketHandle>(descriptor);
}

// Sets both the send and the receive buffer to the same size. The system may round or double the
// value, and failures are ignored.
void setBufferSizes(platform::SocketHandle socket, int bytes) {
    ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

}  // namespace loopback
