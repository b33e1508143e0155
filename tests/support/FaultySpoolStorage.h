// A spool storage for tests that fails any step on demand and records the batches flushed: put it
// in AgentState::spoolStorage, run a worker, and check that nothing was lost and no half file
// became visible. Each step counts its calls; failAt(step, n) makes the n-th call (1-based) and
// every later one of that step fail, without touching the disk.
#pragma once

#include <array>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/SpoolStorage.h"

class FaultySpoolStorage : public SpoolStorageWrapper {
public:
    enum class Step { Create, Write, Rename, Flush, Remove };
    static constexpr std::array<Step, 5> AllSteps = {Step::Create, Step::Write, Step::Rename, Step::Flush,
                                                     Step::Remove};

    FaultySpoolStorage() : SpoolStorageWrapper(systemSpoolStorage()) {}

    void failAt(Step step, int call = 1);
    int calls(Step step) const;
    // Every batch handed to flushToDisk, failed ones included, in order.
    std::vector<std::vector<std::string>> flushes() const;
    // Called with each batch before it is flushed (or failed), e.g. to look at the server's state.
    std::function<void(const std::vector<std::string>& hostPaths)> beforeFlush;

    platform::File createNew(std::string_view hostPath, int* errorCode) override;
    bool write(platform::File& file, std::string_view bytes) override;
    bool rename(std::string_view fromHostPath, std::string_view toHostPath) override;
    // Counted and failed as a rename.
    bool replace(std::string_view fromHostPath, std::string_view toHostPath) override;
    bool flushToDisk(const std::vector<std::string>& hostPaths) override;
    bool remove(std::string_view hostPath) override;

private:
    // Counts the call; true when it must fail.
    bool failsNow(Step step);

    mutable std::mutex mutex_;
    std::array<int, 5> calls_{};
    std::array<int, 5> failFrom_{};   // 0: never
    std::vector<std::vector<std::string>> flushes_;
};

const char* stepName(FaultySpoolStorage::Step step);
