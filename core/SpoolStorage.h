// Every step by which a worker puts a file into a host's spool, or takes one out, as one small
// interface: create under a partial name, write, rename into place, make a batch durable, remove.
// The agent reaches the real file system through systemSpoolStorage(); a test puts a wrapper in
// AgentState::spoolStorage that fails any step on demand, and proves that nothing is lost and no
// half file becomes visible to the host.
//
// The protocol the users follow (createSpoolFile/finishSpoolFile in spool/SpoolFile.h do it for
// them): a file gets its final name only when it is complete, because the host may import it at
// once; the batch is flushed before anything relies on it (a server deleting its copy, QUIT); a
// file is removed only after the server accepted what it holds.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/Platform.h"

class SpoolStorage {
public:
    virtual ~SpoolStorage() = default;

    // A new file for writing; fails (not open) when the name exists. errorCode as File::open.
    virtual platform::File createNew(std::string_view hostPath, int* errorCode) = 0;
    virtual bool write(platform::File& file, std::string_view bytes) = 0;
    // Never replaces an existing file.
    virtual bool rename(std::string_view fromHostPath, std::string_view toHostPath) = 0;
    // Puts a complete file in place of an existing one in one step (the target is never missing).
    virtual bool replace(std::string_view fromHostPath, std::string_view toHostPath) = 0;
    // Makes closed files and their names durable, the whole batch in one call.
    virtual bool flushToDisk(const std::vector<std::string>& hostPaths) = 0;
    virtual bool remove(std::string_view hostPath) = 0;
    virtual bool exists(std::string_view hostPath) = 0;
};

// The real file system (platform/). Stateless; shared by every thread.
SpoolStorage& systemSpoolStorage();

// Forwards every step to another storage: a test overrides only the steps it wants to fail or
// record.
class SpoolStorageWrapper : public SpoolStorage {
public:
    explicit SpoolStorageWrapper(SpoolStorage& target) : target_(target) {}

    platform::File createNew(std::string_view hostPath, int* errorCode) override {
        return target_.createNew(hostPath, errorCode);
    }
    bool write(platform::File& file, std::string_view bytes) override { return target_.write(file, bytes); }
    bool rename(std::string_view fromHostPath, std::string_view toHostPath) override {
        return target_.rename(fromHostPath, toHostPath);
    }
    bool replace(std::string_view fromHostPath, std::string_view toHostPath) override {
        return target_.replace(fromHostPath, toHostPath);
    }
    bool flushToDisk(const std::vector<std::string>& hostPaths) override { return target_.flushToDisk(hostPaths); }
    bool remove(std::string_view hostPath) override { return target_.remove(hostPath); }
    bool exists(std::string_view hostPath) override { return target_.exists(hostPath); }

    SpoolStorage& target() { return target_; }

private:
    SpoolStorage& target_;
};
