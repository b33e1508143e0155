// The sockets whose connections the console's kill keys have ended. Not every system wakes a wait
// that another thread's shutdown concerns (Windows does not), so the owning worker also looks here
// between short waits. Lock-free: the console adds, the owner looks and removes.
#pragma once

#include <array>
#include <atomic>

#include "platform/Platform.h"

class KilledSockets {
public:
    KilledSockets() {
        for (auto& entry : entries_) entry.store(platform::InvalidSocket);
    }

    void add(platform::SocketHandle socket) {
        if (socket == platform::InvalidSocket || contains(socket)) return;
        for (auto& entry : entries_) {
            platform::SocketHandle free = platform::InvalidSocket;
            if (entry.compare_exchange_strong(free, socket)) return;
        }
        // More kills pending than workers exist cannot happen; should it, the newest still counts.
        entries_[0].store(socket);
    }

    bool contains(platform::SocketHandle socket) const {
        if (socket == platform::InvalidSocket) return false;
        for (const auto& entry : entries_)
            if (entry.load() == socket) return true;
        return false;
    }

    // The owner forgets its socket when it closes it, so that a later socket that the system gives
    // the same handle does not count as killed.
    void remove(platform::SocketHandle socket) {
        if (socket == platform::InvalidSocket) return;
        for (auto& entry : entries_) {
            platform::SocketHandle expected = socket;
            entry.compare_exchange_strong(expected, platform::InvalidSocket);
        }
    }

private:
    std::array<std::atomic<platform::SocketHandle>, 16> entries_;
};
