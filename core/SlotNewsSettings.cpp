#include "core/SlotNewsSettings.h"

#include <utility>

void SlotNewsSettings::set(NewsSettings settings) {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        settings_ = std::move(settings);
        published_ = true;
    }
    changed_.notify_all();
}

void SlotNewsSettings::markWorkerEnded() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        workerEnded_ = true;
    }
    changed_.notify_all();
}

void SlotNewsSettings::wakeWaiter() {
    // Taking the mutex orders the waker after a waiter's last look at the flag: the waiter is
    // either asleep already (and gets the notification) or has not looked yet (and sees the flag).
    { std::lock_guard<std::mutex> hold(mutex_); }
    changed_.notify_all();
}

bool SlotNewsSettings::published() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return published_;
}

NewsSettings SlotNewsSettings::get() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return settings_;
}

std::optional<NewsSettings> SlotNewsSettings::await(const std::atomic<int>& exitRequested) const {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, [&] { return published_ || workerEnded_ || exitRequested != 0; });
    if (!published_) return std::nullopt;
    return settings_;
}
