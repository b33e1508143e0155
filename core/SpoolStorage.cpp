/*
 * Binds each SpoolStorage step one-to-one to the platform file call with the same purpose, keeps
 * no state, and hands out one shared instance.
 */
#include "core/SpoolStorage.h"

namespace {

class SystemSpoolStorage final : public SpoolStorage {
public:
    platform::File createNew(std::string_view hostPath, int* errorCode) override {
        return platform::File::open(hostPath, platform::File::Mode::CreateNew, errorCode);
    }
    bool write(platform::File& file, std::string_view bytes) override { return file.write(bytes); }
    bool rename(std::string_view fromHostPath, std::string_view toHostPath) override {
        return platform::renameFile(fromHostPath, toHostPath);
    }
    bool replace(std::string_view fromHostPath, std::string_view toHostPath) override {
        return platform::replaceFile(fromHostPath, toHostPath);
    }
    bool flushToDisk(const std::vector<std::string>& hostPaths) override {
        return platform::flushFilesToDisk(hostPaths);
    }
    bool remove(std::string_view hostPath) override { return platform::removeFile(hostPath); }
    bool exists(std::string_view hostPath) override { return platform::fileExists(hostPath); }
};

}  // namespace

SpoolStorage& systemSpoolStorage() {
    // A function-local static is constructed exactly once, even when several threads make their
    // first call at the same time.
    static SystemSpoolStorage storage;
    return storage;
}
