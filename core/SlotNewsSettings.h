// One news slot's settings: written by its news worker when it has read its configuration, copied
// by the posting worker, which waits for them. Replaced and read as a whole.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "core/NewsSettings.h"

class SlotNewsSettings {
public:
    // Publishes the settings and releases whoever waits for them.
    void set(NewsSettings settings);
    // The slot's worker has ended, whether it published or not: a waiter stops waiting for
    // settings that will never come. Set by whoever runs the worker, on every way out of it.
    void markWorkerEnded();
    // Makes a waiter look at its exit flag again; called after the flag is raised.
    void wakeWaiter();

    // Whether the slot's worker has read its configuration yet.
    bool published() const;
    NewsSettings get() const;

    // Blocks until the settings are published and returns them; returns none at once when the
    // slot's worker has ended without them, or when woken with exitRequested raised.
    std::optional<NewsSettings> await(const std::atomic<int>& exitRequested) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    NewsSettings settings_;
    bool published_ = false;
    bool workerEnded_ = false;
};
