#include "core/SpoolStorage.h"

#include <algorithm>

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
    bool flushNames(const std::vector<std::string>& hostPaths) override {
        // One flush per directory.
        std::vector<std::string> directories;
        bool flushed = true;
        for (const std::string& hostPath : hostPaths) {
            std::string directory = hostPath.substr(0, hostPath.find_last_of("\\/") + 1);
            if (std::find(directories.begin(), directories.end(), directory) != directories.end())
                continue;
            directories.push_back(directory);
            flushed = platform::flushNameToDisk(hostPath) && flushed;
        }
        return flushed;
    }
    bool remove(std::string_view hostPath) override { return platform::removeFile(hostPath); }
    bool exists(std::string_view hostPath) override { return platform::fileExists(hostPath); }
    bool appendDurably(std::string_view hostPath, std::string_view bytes) override {
        bool created = !platform::fileExists(hostPath);
        platform::File file = platform::File::open(hostPath, platform::File::Mode::Append);
        if (!file.isOpen())
            return false;
        bool written = file.write(bytes) && file.flushToDisk();
        file.close();
        return written && (!created || platform::flushNameToDisk(hostPath));
    }
};

}  // namespace

SpoolStorage& systemSpoolStorage() {
    static SystemSpoolStorage storage;
    return storage;
}
