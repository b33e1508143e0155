#include "platform/posix/DirectoryCache.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace platform::posix {

// The entries of a directory are trusted while its stamp is unchanged. Changes this process makes
// itself are applied to the entries together with the stamp the directory shows right after them,
// provided the entries were current right before (otherwise they are dropped and listed afresh).
//
// The one gap, accepted knowingly: a directory's modification time moves in ticks of the system
// clock (a few milliseconds), and a change within the same tick as the one before leaves the stamp
// as it was. When another process adds or removes a name within the tick of the last change the
// kept entries account for (our own, or the one before our listing), or between our change and
// the stamp read after it, the entries miss it until the directory changes again. Rather than
// list the directory again after each of our own changes, which is what made filling a spool
// quadratic, we accept that: it only matters when the name is looked for in another case, since a
// name that exists exactly is always found directly, before the entries are asked.

namespace {

constexpr std::size_t maximumDirectories = 32;

bool readStamp(const std::string& directory, DirectoryStamp& stamp) {
    struct stat info {};
    if (::stat(directory.empty() ? "." : directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    stamp.size = static_cast<unsigned long long>(info.st_size);
    stamp.links = info.st_nlink;
    stamp.modifiedSeconds = info.st_mtim.tv_sec;
    stamp.modifiedNanoseconds = info.st_mtim.tv_nsec;
    stamp.changedSeconds = info.st_ctim.tv_sec;
    stamp.changedNanoseconds = info.st_ctim.tv_nsec;
    return true;
}

bool sameDirectory(const DirectoryStamp& a, const DirectoryStamp& b) {
    return a.device == b.device && a.inode == b.inode;
}

std::string foldCase(std::string_view name) {
    std::string folded(name);
    for (char& c : folded) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return folded;
}

// The names of one directory by their upper-case form; each list sorted, so that its front is the
// lowest of the names that differ only in case.
struct CachedDirectory {
    DirectoryStamp stamp;
    std::unordered_map<std::string, std::vector<std::string>> namesByFoldedName;
    std::uint64_t lastUse = 0;

    void add(std::string_view name) {
        std::vector<std::string>& variants = namesByFoldedName[foldCase(name)];
        const auto place = std::lower_bound(variants.begin(), variants.end(), name);
        if (place == variants.end() || *place != name) variants.emplace(place, name);
    }

    void remove(std::string_view name) {
        const auto found = namesByFoldedName.find(foldCase(name));
        if (found == namesByFoldedName.end()) return;
        std::vector<std::string>& variants = found->second;
        variants.erase(std::remove(variants.begin(), variants.end(), name), variants.end());
        if (variants.empty()) namesByFoldedName.erase(found);
    }

    std::string lowestMatch(std::string_view wanted) const {
        const auto found = namesByFoldedName.find(foldCase(wanted));
        return found == namesByFoldedName.end() ? std::string() : found->second.front();
    }
};

// The stamp is read before the listing: a change during the listing then shows as a stamp that
// no longer matches, and costs one more listing rather than a missed name.
std::unique_ptr<CachedDirectory> readEntries(const std::string& directory, const DirectoryStamp& stamp) {
    DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
    if (dir == nullptr) return nullptr;
    auto listed = std::make_unique<CachedDirectory>();
    listed->stamp = stamp;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..") listed->add(name);
    }
    ::closedir(dir);
    return listed;
}

class DirectoryCache {
public:
    std::string find(const std::string& directory, std::string_view wanted) {
        DirectoryStamp now;
        if (!readStamp(directory, now)) return {};
        {
            std::lock_guard<std::mutex> hold(mutex_);
            CachedDirectory* cached = lookUp(now);
            if (cached != nullptr && cached->stamp == now) {
                cached->lastUse = ++useCounter_;
                return cached->lowestMatch(wanted);
            }
        }
        // Listed without holding the lock, so that other threads are not kept waiting on the disk.
        std::unique_ptr<CachedDirectory> listed = readEntries(directory, now);
        if (!listed) return {};
        std::string match = listed->lowestMatch(wanted);
        std::lock_guard<std::mutex> hold(mutex_);
        store(std::move(listed));
        return match;
    }

    // after is null when the directory could not be read after the change.
    void noteChange(const DirectoryStamp& before, const DirectoryStamp* after, std::string_view removedName,
                    std::string_view addedName) {
        std::lock_guard<std::mutex> hold(mutex_);
        CachedDirectory* cached = lookUp(before);
        if (cached == nullptr) return;
        // Two threads changing the same directory both see the old stamp before their change; the
        // second to arrive here finds the stamp moved on by the first and drops the entries, so
        // that neither change can be lost.
        if (after == nullptr || !sameDirectory(*after, before) || !(cached->stamp == before)) {
            forget(cached);
            return;
        }
        if (!removedName.empty()) cached->remove(removedName);
        if (!addedName.empty()) cached->add(addedName);
        cached->stamp = *after;
        cached->lastUse = ++useCounter_;
    }

    void forgetDirectory(const DirectoryStamp& stamp) {
        std::lock_guard<std::mutex> hold(mutex_);
        if (CachedDirectory* cached = lookUp(stamp)) forget(cached);
    }

private:
    CachedDirectory* lookUp(const DirectoryStamp& stamp) {
        for (const auto& cached : directories_) {
            if (sameDirectory(cached->stamp, stamp)) return cached.get();
        }
        return nullptr;
    }

    void forget(CachedDirectory* cached) {
        directories_.erase(std::find_if(directories_.begin(), directories_.end(),
                                        [cached](const auto& held) { return held.get() == cached; }));
    }

    void store(std::unique_ptr<CachedDirectory> listed) {
        listed->lastUse = ++useCounter_;
        if (CachedDirectory* old = lookUp(listed->stamp)) forget(old);
        if (directories_.size() >= maximumDirectories) {
            const auto leastRecent = std::min_element(directories_.begin(), directories_.end(),
                [](const auto& a, const auto& b) { return a->lastUse < b->lastUse; });
            directories_.erase(leastRecent);
        }
        directories_.push_back(std::move(listed));
    }

    std::mutex mutex_;
    std::vector<std::unique_ptr<CachedDirectory>> directories_;
    std::uint64_t useCounter_ = 0;
};

// One per process, as the directories it describes are.
DirectoryCache& theCache() {
    static DirectoryCache cache;
    return cache;
}

}  // namespace

std::string findEntryIgnoringCase(const std::string& directory, std::string_view wanted) {
    return theCache().find(directory, wanted);
}

void forgetEntriesOf(const std::string& directory) {
    DirectoryStamp stamp;
    if (readStamp(directory, stamp)) theCache().forgetDirectory(stamp);
}

DirectoryChange::DirectoryChange(const std::string& nativeEntryPath) {
    std::string path = nativeEntryPath;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        name_ = path;
    } else {
        directory_ = slash == 0 ? std::string("/") : path.substr(0, slash);
        name_ = path.substr(slash + 1);
    }
    if (name_.empty() || name_ == "." || name_ == ".." || name_ == "/") return;
    known_ = readStamp(directory_, before_);
}

void DirectoryChange::added() { apply({}, name_); }
void DirectoryChange::removed() { apply(name_, {}); }

void DirectoryChange::renamed(DirectoryChange& leaving, DirectoryChange& arriving) {
    if (!leaving.known_ || !arriving.known_ || !sameDirectory(leaving.before_, arriving.before_)) {
        leaving.removed();
        arriving.added();
        return;
    }
    // A rename within one directory is one change of it. Should the directory have changed
    // between the two stamps read before, the cached entries cannot be trusted: they are dropped.
    if (!(leaving.before_ == arriving.before_)) {
        theCache().noteChange(leaving.before_, nullptr, {}, {});
        return;
    }
    leaving.apply(leaving.name_, arriving.name_);
}

void DirectoryChange::apply(std::string_view removedName, std::string_view addedName) const {
    if (!known_) return;
    DirectoryStamp after;
    const bool afterKnown = readStamp(directory_, after);
    theCache().noteChange(before_, afterKnown ? &after : nullptr, removedName, addedName);
}

}  // namespace platform::posix
