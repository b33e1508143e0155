#include "tests/support/FaultySpoolStorage.h"

namespace {

std::size_t indexOf(FaultySpoolStorage::Step step) { return static_cast<std::size_t>(step); }

}  // namespace

const char* stepName(FaultySpoolStorage::Step step) {
    switch (step) {
    case FaultySpoolStorage::Step::Create: return "create";
    case FaultySpoolStorage::Step::Write: return "write";
    case FaultySpoolStorage::Step::Rename: return "rename";
    case FaultySpoolStorage::Step::Flush: return "flush";
    case FaultySpoolStorage::Step::Remove: return "remove";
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

bool FaultySpoolStorage::failsNow(Step step) {
    std::lock_guard<std::mutex> hold(mutex_);
    int call = ++calls_[indexOf(step)];
    int from = failFrom_[indexOf(step)];
    return from > 0 && call >= from;
}

platform::File FaultySpoolStorage::createNew(std::string_view hostPath, int* errorCode) {
    if (failsNow(Step::Create)) {
        if (errorCode != nullptr)
            *errorCode = 5;   // access denied: the name is free but cannot be created
        return platform::File();
    }
    return SpoolStorageWrapper::createNew(hostPath, errorCode);
}

bool FaultySpoolStorage::write(platform::File& file, std::string_view bytes) {
    return !failsNow(Step::Write) && SpoolStorageWrapper::write(file, bytes);
}

bool FaultySpoolStorage::rename(std::string_view fromHostPath, std::string_view toHostPath) {
    return !failsNow(Step::Rename) && SpoolStorageWrapper::rename(fromHostPath, toHostPath);
}

bool FaultySpoolStorage::replace(std::string_view fromHostPath, std::string_view toHostPath) {
    return !failsNow(Step::Rename) && SpoolStorageWrapper::replace(fromHostPath, toHostPath);
}

bool FaultySpoolStorage::flushToDisk(const std::vector<std::string>& hostPaths) {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        flushes_.push_back(hostPaths);
    }
    if (beforeFlush)
        beforeFlush(hostPaths);
    return !failsNow(Step::Flush) && SpoolStorageWrapper::flushToDisk(hostPaths);
}

bool FaultySpoolStorage::remove(std::string_view hostPath) {
    return !failsNow(Step::Remove) && SpoolStorageWrapper::remove(hostPath);
}
