// A listening TCP socket on 127.0.0.1 (or ::1) for local test servers (the scripted server, benchmark
// servers). Test-only: the programs themselves never listen.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace loopback {

// Listens at a port the system chooses (returned in port). InvalidSocket on failure.
platform::SocketHandle listen(int& port);
// The same on the IPv6 loopback address ::1; InvalidSocket where the system has no IPv6.
platform::SocketHandle listenIpv6(int& port);
// The address families (4 or 6) the resolver gives for name, in its order of preference; empty
// when the name does not resolve.
std::vector<int> resolvedFamilies(const std::string& name);
// Waits up to timeoutMs (without limit when negative) for a connection and accepts it.
// InvalidSocket on time-out or failure, and at once when the listener was shut down.
platform::SocketHandle accept(platform::SocketHandle listener, int timeoutMs);
// Sets the send and receive buffers of a socket to about this many bytes (the system may round).
void setBufferSizes(platform::SocketHandle socket, int bytes);
// A loopback port on which nobody listens (for tests of a failed connect).
inline int closedPort() {
    int port = 0;
    platform::closeSocket(listen(port));
    return port;
}
// A closed port other than those taken (a server about to listen on several).
inline int closedPortBesides(std::initializer_list<int> taken) {
    int port = closedPort();
    while (std::find(taken.begin(), taken.end(), port) != taken.end())
        port = closedPort();
    return port;
}

}  // namespace loopback
