// What the news workers and the posting worker share beyond the slot table: each news slot's
// settings, the news dupebase and its size limit, and the seam of the news filter.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/NewsDupebase.h"
#include "core/NewsFilterCall.h"
#include "core/NewsSettings.h"

// One slot's news settings: written by its news worker when it reads its configuration, copied
// by the posting worker later; replaced and read as a whole.
class SlotNewsSettings {
public:
    void set(NewsSettings settings) {
        std::lock_guard<std::mutex> hold(mutex_);
        settings_ = std::move(settings);
        published_ = true;
    }
    // Whether the slot's worker has read its configuration yet.
    bool published() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return published_;
    }
    NewsSettings get() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return settings_;
    }

private:
    mutable std::mutex mutex_;
    NewsSettings settings_;
    bool published_ = false;
};

struct NewsShared {
    std::array<SlotNewsSettings, 11> slotSettings;
    // Guarded by dupebaseMutex while workers run; loaded and saved by the main thread.
    NewsDupebase dupebase;
    // The largest "NntpDupeSize=" of the configurations read so far, at least 16000 once any was.
    std::atomic<std::int32_t> nntpDupeSize{0};
    // Null while no filter is built in: every article passes.
    NewsFilterFunction newsFilter = nullptr;
};
