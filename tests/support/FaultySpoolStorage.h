// A spool storage for tests that fails any step on demand and records the batches flushed: put it
// in AgentState::spoolStorage, run a worker, and check that nothing was lost and no half file
// became visible. Each step counts its calls; failAt(step, n) makes the n-th call (1-based) and
// every later one of that step fail, without touching the disk.
//
// It can also crash, as a killed program on a machine that loses power does: crashAfter(n) lets
// the n-th step of any kind (1-based, in the order they come) happen and then drops everything
// that was not flushed, the way LevelDB's fault-injection environment drops unsynced data. A file
// is durable as it was at its last flush (or at its first step here, when it existed then); a
// file created since goes, and a rename counts only once its new name was flushed. A removal
// counts once its directory was flushed (any flush of a name in it, as a directory's flush makes
// all its entries durable); a durable append counts at once. Or, as a killed program on a machine
// that goes on, nothing is lost. onCrash runs then (to cut the connection, say), and every later
// step fails.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/SpoolStorage.h"

class FaultySpoolStorage : public SpoolStorageWrapper {
public:
    enum class Step { Create, Write, Rename, Flush, Remove, Append, Replace };
    // The steps a spool writer fails at; Append (the journal's record) and Replace (a file of the
    // host's rewritten whole) are failed only on purpose.
    static constexpr std::array<Step, 5> AllSteps = {Step::Create, Step::Write, Step::Rename, Step::Flush,
                                                     Step::Remove};

    FaultySpoolStorage() : SpoolStorageWrapper(systemSpoolStorage()) {}

    void failAt(Step step, int call = 1);
    int calls(Step step) const;
    // Every batch handed to flushToDisk, failed ones included, in order.
    std::vector<std::vector<std::string>> flushes() const;
    // Called with each batch before it is flushed (or failed), e.g. to look at the server's state.
    std::function<void(const std::vector<std::string>& hostPaths)> beforeFlush;
    // Called with the new name after each rename that happened, e.g. to play the host importing.
    std::function<void(const std::string& toHostPath)> afterRename;

    // What a crash loses: what was not flushed (the machine lost power), or nothing (the program
    // was killed, and the system wrote everything out in its own time).
    enum class Loss { Unflushed, Nothing };
    void crashAfter(int step, Loss loss = Loss::Unflushed);
    std::function<void()> onCrash;
    bool crashed() const;
    int steps() const;   // steps of every kind so far

    platform::File createNew(std::string_view hostPath, int* errorCode) override;
    bool write(platform::File& file, std::string_view bytes) override;
    bool rename(std::string_view fromHostPath, std::string_view toHostPath) override;
    bool replace(std::string_view fromHostPath, std::string_view toHostPath) override;
    bool flushToDisk(const std::vector<std::string>& hostPaths) override;
    // Counted, recorded and failed as a flush.
    bool flushNames(const std::vector<std::string>& hostPaths) override;
    bool remove(std::string_view hostPath) override;
    bool appendDurably(std::string_view hostPath, std::string_view bytes) override;

private:
    // Counts the call; true when it must fail (asked for, or after the crash).
    bool failsNow(Step step);
    // After a step that happened: crashes when it was the one asked for.
    void stepDone();
    // Notes what the disk holds for a path the first time a step meets it.
    void touch(std::string_view hostPath);
    void makeDurable(std::string_view hostPath);
    // The removals in the directory of a path just flushed are durable now.
    void settleRemovals(std::string_view hostPath);
    // A flush of either kind: recorded, failed on demand, and what it made durable noted.
    bool recordedFlush(const std::vector<std::string>& hostPaths, const std::function<bool()>& flush);
    void crash();

    struct DurableState {
        std::string hostPath;
        std::optional<std::string> content;   // none: the name does not survive a crash
    };

    mutable std::mutex mutex_;
    std::array<int, 7> calls_{};
    std::array<int, 7> failFrom_{};   // 0: never
    std::vector<std::vector<std::string>> flushes_;
    int steps_ = 0;
    int crashAfter_ = 0;   // 0: never
    Loss loss_ = Loss::Unflushed;
    bool crashed_ = false;
    std::map<std::string, DurableState> durable_;              // by native path
    std::vector<std::pair<std::string, std::string>> renames_;   // native paths, from and to
    std::vector<std::string> removals_;   // native paths removed since their directory's last flush
};

const char* stepName(FaultySpoolStorage::Step step);

// One place a run can be stopped: after a step, losing what the loss says.
struct CrashPoint {
    FaultySpoolStorage::Loss loss;
    int afterStep;
    std::string name() const;   // "power lost after step 3", "killed after step 3"
};
// Every step of a run of `steps` steps, with each loss.
std::vector<CrashPoint> everyCrashPoint(int steps);
