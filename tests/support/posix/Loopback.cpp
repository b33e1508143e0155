#include "tests/support/Loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace loopback {

platform::SocketHandle listen(int& port) {
    port = 0;
    const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (descriptor < 0) return platform::InvalidSocket;
    const int reuse = 1;
    ::setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(descriptor, 16) != 0
        || ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(descriptor);
        return platform::InvalidSocket;
    }
    port = ntohs(address.sin_port);
    return static_cast<platform::SocketHandle>(descriptor);
}

platform::SocketHandle accept(platform::SocketHandle listener, int timeoutMs) {
    if (platform::waitReadable(listener, timeoutMs) != platform::SocketWait::Ready) return platform::InvalidSocket;
    int descriptor;
    do {
        descriptor = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor < 0 ? platform::InvalidSocket : static_cast<platform::SocketHandle>(descriptor);
}

void setBufferSizes(platform::SocketHandle socket, int bytes) {
    ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

}  // namespace loopback
