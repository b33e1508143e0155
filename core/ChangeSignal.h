// Wakes a thread that waits for shared flags to reach a state, as soon as a writer changes them,
// instead of letting it look again every few milliseconds. The flags stay atomics of their own;
// this only says "look again now".
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

class ChangeSignal {
public:
    // Called by a writer after it has stored its flags.
    void notify() {
        { std::lock_guard<std::mutex> lock(mutex_); ++changes_; }
        changed_.notify_all();
    }

    // Returns when reached() holds (true) or timeout has passed (false); reached() is asked first
    // and after every notify.
    template <typename Predicate>
    bool waitFor(std::chrono::milliseconds timeout, Predicate reached) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::unique_lock<std::mutex> lock(mutex_);
        while (!reached()) {
            const unsigned long long seen = changes_;
            if (!changed_.wait_until(lock, deadline, [&] { return changes_ != seen; }))
                return reached();
        }
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    unsigned long long changes_ = 0;
};
