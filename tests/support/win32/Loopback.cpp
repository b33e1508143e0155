#include "tests/support/Loopback.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace loopback {

// The platform layer starts Winsock with its first socket call; a listener may come first.
platform::SocketHandle listen(int& port) {
    port = 0;
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return platform::InvalidSocket;
    SOCKET handle = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (handle == INVALID_SOCKET) return platform::InvalidSocket;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    int length = sizeof address;
    if (::bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(handle, 16) != 0
        || ::getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::closesocket(handle);
        return platform::InvalidSocket;
    }
    port = ntohs(address.sin_port);
    return static_cast<platform::SocketHandle>(handle);
}

platform::SocketHandle accept(platform::SocketHandle listener, int timeoutMs) {
    if (platform::waitReadable(listener, timeoutMs) != platform::SocketWait::Ready) return platform::InvalidSocket;
    const SOCKET handle = ::accept(static_cast<SOCKET>(listener), nullptr, nullptr);
    return handle == INVALID_SOCKET ? platform::InvalidSocket : static_cast<platform::SocketHandle>(handle);
}

void setBufferSizes(platform::SocketHandle socket, int bytes) {
    const char* value = reinterpret_cast<const char*>(&bytes);
    ::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_SNDBUF, value, sizeof bytes);
    ::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_RCVBUF, value, sizeof bytes);
}

}  // namespace loopback
