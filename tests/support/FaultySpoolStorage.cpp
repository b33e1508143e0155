#include "tests/support/FaultySpoolStorage.h"

namespace {

std::size_t indexOf(FaultySpoolStorage::Step step) { return static_cast<std::size_t>(step); }

std::optional<std::string> contentOf(std::string_view hostPath) {
    std::string content;
    if (!platform::fileExists(hostPath) || !platform::readFilePrefix(hostPath, std::size_t{1} << 30, content))
        return std::nullopt;
    return content;
}

}  // namespace

const char* stepName(FaultySpoolStorage::Step step) {
    switch (step) {
    case FaultySpoolStorage::Step::Create: return "create";
    case FaultySpoolStorage::Step::Write: return "write";
    case FaultySpoolStorage::Step::Rename: return "rename";
    case FaultySpoolStorage::Step::Flush: return "flush";
    case FaultySpoolStorage::Step::Remove: return "remove";
    case FaultySpoolStorage::Step::Append: return "append";
    case FaultySpoolStorage::Step::Replace: return "replace";
    }
    return "?";
}

void FaultySpoolStorage::failAt(Step step, int call) {
    std::lock_guard<std::mutex> hold(mutex_);
    failFrom_[indexOf(step)] = call;
}

int FaultySpoolStorage::calls(Step step) const {
    std::lock_guard<std::mutex> hold(mutex_);
    return calls_[indexOf(step)];
}

std::vector<std::vector<std::string>> FaultySpoolStorage::flushes() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return flushes_;
}

void FaultySpoolStorage::crashAfter(int step, Loss loss) {
    std::lock_guard<std::mutex> hold(mutex_);
    crashAfter_ = step;
    loss_ = loss;
}

bool FaultySpoolStorage::crashed() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return crashed_;
}

int FaultySpoolStorage::steps() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return steps_;
}

bool FaultySpoolStorage::failsNow(Step step) {
    std::lock_guard<std::mutex> hold(mutex_);
    int call = ++calls_[indexOf(step)];
    int from = failFrom_[indexOf(step)];
    return crashed_ || (from > 0 && call >= from);
}

void FaultySpoolStorage::stepDone() {
    bool crashNow = false;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        crashNow = ++steps_ == crashAfter_;
    }
    if (crashNow)
        crash();
}

void FaultySpoolStorage::touch(std::string_view hostPath) {
    std::lock_guard<std::mutex> hold(mutex_);
    std::string native = platform::nativePath(hostPath);
    if (durable_.count(native) == 0)
        durable_[native] = {std::string(hostPath), contentOf(hostPath)};
}

void FaultySpoolStorage::makeDurable(std::string_view hostPath) {
    std::lock_guard<std::mutex> hold(mutex_);
    std::string native = platform::nativePath(hostPath);
    durable_[native] = {std::string(hostPath), contentOf(hostPath)};
    // A rename is durable once its new name is: the old name is gone for good.
    for (const auto& [from, to] : renames_) {
        if (to == native && durable_.count(from) > 0)
            durable_[from].content.reset();
    }
}

void FaultySpoolStorage::settleRemovals(std::string_view hostPath) {
    std::lock_guard<std::mutex> hold(mutex_);
    const std::string native = platform::nativePath(hostPath);
    const std::string directory = native.substr(0, native.find_last_of("\\/") + 1);
    std::vector<std::string> pending;
    for (const std::string& removed : removals_) {
        if (removed.substr(0, removed.find_last_of("\\/") + 1) != directory) {
            pending.push_back(removed);
            continue;
        }
        // A name created again since is durable as its own flush leaves it.
        if (durable_.count(removed) > 0 && !platform::fileExists(durable_[removed].hostPath))
            durable_[removed].content.reset();
    }
    removals_ = pending;
}

void FaultySpoolStorage::crash() {
    std::map<std::string, DurableState> durable;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        crashed_ = true;
        if (loss_ == Loss::Unflushed)
            durable = durable_;
    }
    for (const auto& [native, state] : durable) {
        if (!state.content) {
            platform::removeFile(state.hostPath);
            continue;
        }
        // Put in place under the name, so that a handle the program still holds keeps the file it
        // had. Windows will not replace a file that is open, nor free the name of one removed while
        // open until it is closed: there the file is written over.
        const std::string restored = state.hostPath + ".~crash";
        {
            platform::File file = platform::File::open(restored, platform::File::Mode::Write);
            if (file.isOpen())
                file.write(*state.content);
        }
        if (!platform::replaceFile(restored, state.hostPath)) {
            platform::removeFile(restored);
            platform::File file = platform::File::open(state.hostPath, platform::File::Mode::Write);
            if (file.isOpen())
                file.write(*state.content);
        }
    }
    if (onCrash)
        onCrash();
}

platform::File FaultySpoolStorage::createNew(std::string_view hostPath, int* errorCode) {
    if (failsNow(Step::Create)) {
        if (errorCode != nullptr)
            *errorCode = 5;   // access denied: the name is free but cannot be created
        return platform::File();
    }
    // A name that exists cannot be created: what it holds is not ours to drop.
    if (!platform::fileExists(hostPath))
        touch(hostPath);
    platform::File file = SpoolStorageWrapper::createNew(hostPath, errorCode);
    stepDone();
    return file;
}

bool FaultySpoolStorage::write(platform::File& file, std::string_view bytes) {
    if (failsNow(Step::Write))
        return false;
    bool written = SpoolStorageWrapper::write(file, bytes);
    stepDone();
    return written;
}

bool FaultySpoolStorage::rename(std::string_view fromHostPath, std::string_view toHostPath) {
    if (failsNow(Step::Rename))
        return false;
    touch(fromHostPath);
    touch(toHostPath);
    bool renamed = SpoolStorageWrapper::rename(fromHostPath, toHostPath);
    if (renamed) {
        std::lock_guard<std::mutex> hold(mutex_);
        renames_.emplace_back(platform::nativePath(fromHostPath), platform::nativePath(toHostPath));
    }
    stepDone();
    if (renamed && afterRename)
        afterRename(std::string(toHostPath));
    return renamed;
}

bool FaultySpoolStorage::replace(std::string_view fromHostPath, std::string_view toHostPath) {
    if (failsNow(Step::Replace))
        return false;
    touch(fromHostPath);
    touch(toHostPath);
    bool replaced = SpoolStorageWrapper::replace(fromHostPath, toHostPath);
    if (replaced) {
        std::lock_guard<std::mutex> hold(mutex_);
        renames_.emplace_back(platform::nativePath(fromHostPath), platform::nativePath(toHostPath));
    }
    stepDone();
    return replaced;
}

bool FaultySpoolStorage::flushToDisk(const std::vector<std::string>& hostPaths) {
    return recordedFlush(hostPaths, [&] { return SpoolStorageWrapper::flushToDisk(hostPaths); });
}

bool FaultySpoolStorage::flushNames(const std::vector<std::string>& hostPaths) {
    return recordedFlush(hostPaths, [&] { return SpoolStorageWrapper::flushNames(hostPaths); });
}

// Either flush leaves the names durable (a name flushed after its removal stays away) and the files
// that are there as they are now.
bool FaultySpoolStorage::recordedFlush(const std::vector<std::string>& hostPaths, const std::function<bool()>& flush) {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        flushes_.push_back(hostPaths);
    }
    if (beforeFlush)
        beforeFlush(hostPaths);
    if (failsNow(Step::Flush))
        return false;
    bool flushed = flush();
    if (flushed) {
        for (const std::string& hostPath : hostPaths) {
            if (platform::fileExists(hostPath))
                makeDurable(hostPath);
            settleRemovals(hostPath);
        }
    }
    stepDone();
    return flushed;
}

bool FaultySpoolStorage::remove(std::string_view hostPath) {
    if (failsNow(Step::Remove))
        return false;
    touch(hostPath);
    // The name as the disk spells it, while it is still there to be found.
    std::string native = platform::nativePath(hostPath);
    bool removed = SpoolStorageWrapper::remove(hostPath);
    if (removed) {
        std::lock_guard<std::mutex> hold(mutex_);
        removals_.push_back(std::move(native));
    }
    stepDone();
    return removed;
}

bool FaultySpoolStorage::appendDurably(std::string_view hostPath, std::string_view bytes) {
    if (failsNow(Step::Append))
        return false;
    touch(hostPath);
    bool appended = SpoolStorageWrapper::appendDurably(hostPath, bytes);
    if (appended)
        makeDurable(hostPath);
    stepDone();
    return appended;
}

std::string CrashPoint::name() const {
    return std::string(loss == FaultySpoolStorage::Loss::Nothing ? "killed" : "power lost") + " after step " +
           std::to_string(afterStep);
}

std::vector<CrashPoint> everyCrashPoint(int steps) {
    std::vector<CrashPoint> points;
    for (FaultySpoolStorage::Loss loss : {FaultySpoolStorage::Loss::Unflushed, FaultySpoolStorage::Loss::Nothing})
        for (int step = 1; step <= steps; ++step)
            points.push_back({loss, step});
    return points;
}
