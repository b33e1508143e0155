#include "platform/ShutDownSockets.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace platform::shutdown_registry {

namespace {

// A handful of entries at most (one per worker connection), so a plain vector under one mutex; the
// lock is taken once per wait or block received, far below the cost of the system calls beside it.
struct Registry {
    std::mutex mutex;
    std::vector<SocketHandle> sockets;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

}  // namespace

void add(SocketHandle socket) {
    if (socket == InvalidSocket) return;
    Registry& shared = registry();
    std::lock_guard<std::mutex> hold(shared.mutex);
    if (std::find(shared.sockets.begin(), shared.sockets.end(), socket) == shared.sockets.end())
        shared.sockets.push_back(socket);
}

void remove(SocketHandle socket) {
    Registry& shared = registry();
    std::lock_guard<std::mutex> hold(shared.mutex);
    shared.sockets.erase(std::remove(shared.sockets.begin(), shared.sockets.end(), socket), shared.sockets.end());
}

bool contains(SocketHandle socket) {
    if (socket == InvalidSocket) return false;
    Registry& shared = registry();
    std::lock_guard<std::mutex> hold(shared.mutex);
    return std::find(shared.sockets.begin(), shared.sockets.end(), socket) != shared.sockets.end();
}

}  // namespace platform::shutdown_registry
