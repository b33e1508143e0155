// What the news workers and the posting worker share beyond the slot table: each news slot's
// settings, the news dupebase and its size limit, and the seam of the news filter.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "core/NewsDupebase.h"
#include "core/NewsFilterCall.h"
#include "core/NewsSettings.h"
#include "core/SlotNewsSettings.h"

struct NewsShared {
    std::array<SlotNewsSettings, 11> slotSettings;
    // Raising the exit flag alone does not reach a worker asleep in SlotNewsSettings::await.
    void wakeSettingsWaiters() {
        for (SlotNewsSettings& slot : slotSettings) slot.wakeWaiter();
    }
    // Guarded by dupebaseMutex while workers run; loaded and saved by the main thread.
    NewsDupebase dupebase;
    // The largest "NntpDupeSize=" of the configurations read so far, at least 16000 once any was.
    std::atomic<std::int32_t> nntpDupeSize{0};
    // Null while no filter is built in: every article passes.
    NewsFilterFunction newsFilter = nullptr;
};
