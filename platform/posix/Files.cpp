/*
 * Maps host paths (backslash-separated, in any case) onto the native Linux names on disk, and
 * builds file handles, whole-file operations and directory listing on top of that mapping. Each
 * operation passes its path through nativePath, which tries the name as written, then the last
 * component ignoring case, then every component in turn. Operations that add or remove a name
 * construct a posix::DirectoryChange before the system call and report added or removed only once
 * the call has succeeded, so the cached entries behind the case-insensitive lookup follow the
 * change without a new listing. File owns one descriptor through Impl and closes it on destruction
 * or move-assignment.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>

#include "platform/Platform.h"
#include "platform/WildcardMatch.h"
#include "platform/posix/DirectoryCache.h"

namespace platform {

namespace {

// lstat does not follow a symbolic link, so a link whose target is gone still counts: its name is
// taken on disk.
bool pathExists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// An empty directory stands for the working directory, so the name is returned alone: ("", "a")
// gives "a", ("/", "a") gives "/a", ("d", "a") gives "d/a".
std::string joinPath(const std::string& directory, std::string_view name) {
    if (directory.empty()) return std::string(name);
    if (directory.back() == '/') return directory + std::string(name);
    return directory + "/" + std::string(name);
}

}  // namespace

std::string nativePath(std::string_view hostPath) {
    std::string path(hostPath);
    std::replace(path.begin(), path.end(), '\\', '/');
    // An exact match needs no listing at all, which is the common case once names have been
    // resolved before.
    if (path.empty() || pathExists(path)) return path;

    // Mostly the directory is spelled as it is on disk and only the file name differs (or the file
    // does not exist yet): one look at the parent spares a look at every component.
    std::size_t slash = path.find_last_of('/');
    // The shortcut needs a slash that is neither the first character nor the last: "DIR/FILE.TXT"
    // gives parent "DIR" and leaf "FILE.TXT", while "/FILE" and "DIR/" go to the full walk below.
    if (slash != std::string::npos && slash + 1 < path.size() && slash > 0) {
        std::string parent = path.substr(0, slash);
        std::string_view leaf(path.data() + slash + 1, path.size() - slash - 1);
        if (leaf != "." && leaf != ".." && pathExists(parent)) {
            std::string match = posix::findEntryIgnoringCase(parent, leaf);
            // With no match the path is returned as written, so a file about to be created keeps
            // the spelling its creator gave it.
            return match.empty() ? path : joinPath(parent, match);
        }
    }

    // Starting an absolute path at "/" lets joinPath add no second slash; a relative path starts
    // at "", which findEntryIgnoringCase takes as the working directory.
    std::string resolved = path.front() == '/' ? "/" : "";
    bool parentExists = true;
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string_view component(path.data() + start, end - start);
        start = end + 1;
        // Doubled slashes and the leading slash give empty components, which add nothing.
        if (component.empty()) continue;

        std::string candidate = joinPath(resolved, component);
        // "." and ".." are kept as written. Once a component is missing, no further lookups are
        // made. For "/DATA/spool/x" on a disk holding "/data/spool": "/DATA" is missing, "data" is
        // found, and the walk continues from "/data".
        if (parentExists && component != "." && component != ".." && !pathExists(candidate)) {
            std::string match = posix::findEntryIgnoringCase(resolved, component);
            if (match.empty()) {
                // Nothing below a missing component can exist; keep the rest as written, so that a
                // new file gets the name its creator gave it.
                parentExists = false;
            } else {
                candidate = joinPath(resolved, match);
            }
        }
        resolved = std::move(candidate);
    }
    // The walk drops empty components, so a trailing slash of the input has to be put back here.
    if (path.back() == '/' && !resolved.empty() && resolved.back() != '/') resolved += '/';
    return resolved;
}

// ---------------------------------------------------------------- File

struct File::Impl {
    int descriptor = -1;
};

File::File(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
File::File() = default;
File::~File() { close(); }
File::File(File&& other) noexcept = default;
// The descriptor held so far is closed before it is overwritten, so it does not leak. The
// defaulted move constructor leaves the source's impl_ empty, so the source's destructor closes
// nothing.
File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        close();
        impl_ = std::move(other.impl_);
    }
    return *this;
}

// ReadWrite creates a missing file but keeps existing content; CreateNew fails with EEXIST when
// the name exists. O_CLOEXEC keeps the descriptor from passing into programs this process starts.
File File::open(std::string_view hostPath, Mode mode, int* errorCode) {
    int flags = O_CLOEXEC;
    switch (mode) {
        case Mode::Read: flags |= O_RDONLY; break;
        case Mode::Write: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
        case Mode::Append: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
        case Mode::ReadWrite: flags |= O_RDWR | O_CREAT; break;
        case Mode::CreateNew: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
    }
    const std::string path = nativePath(hostPath);
    // Every mode but reading may create the name.
    std::optional<posix::DirectoryChange> change;
    // The change is constructed before open so that it records the directory as it was before the
    // name could appear.
    if (mode != Mode::Read) change.emplace(path);
    int descriptor;
    do {
        // The mode 0666 is reduced by the process umask. The call is retried when a signal
        // interrupts it.
        descriptor = ::open(path.c_str(), flags, 0666);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor >= 0 && change) change->added();
    if (descriptor < 0) {
        if (errorCode) *errorCode = errno;
        return File();
    }
    // Windows refuses to open a directory as a file; so do we, rather than fail on the first read.
    struct stat info {};
    // A failing fstat is not treated as an error: the descriptor is kept.
    if (::fstat(descriptor, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(descriptor);
        if (errorCode) *errorCode = EISDIR;
        return File();
    }
    if (errorCode) *errorCode = 0;
    auto impl = std::make_unique<Impl>();
    impl->descriptor = descriptor;
    return File(std::move(impl));
}

bool File::isOpen() const { return impl_ && impl_->descriptor >= 0; }

// Loops until size bytes have arrived, end of file is reached or an error occurs. The count it
// returns does not tell end of file from an error; a handle that is not open gives 0.
std::size_t File::read(void* buffer, std::size_t size) {
    if (!isOpen()) return 0;
    auto* target = static_cast<char*>(buffer);
    std::size_t total = 0;
    while (total < size) {
        const ssize_t got = ::read(impl_->descriptor, target + total, size - total);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        total += static_cast<std::size_t>(got);
    }
    return total;
}

// Either everything is written or false is returned. A write of 0 bytes counts as failure, so the
// loop cannot spin forever.
bool File::write(const void* data, std::size_t size) {
    if (!isOpen()) return false;
    const auto* source = static_cast<const char*>(data);
    std::size_t total = 0;
    while (total < size) {
        const ssize_t put = ::write(impl_->descriptor, source + total, size - total);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        total += static_cast<std::size_t>(put);
    }
    return true;
}

bool File::seek(std::int64_t offset) {
    // A negative offset is refused here. An offset past the end is left to lseek.
    if (!isOpen() || offset < 0) return false;
    return ::lseek(impl_->descriptor, static_cast<off_t>(offset), SEEK_SET) >= 0;
}

std::int64_t File::position() const {
    if (!isOpen()) return -1;
    return ::lseek(impl_->descriptor, 0, SEEK_CUR);
}

std::int64_t File::size() const {
    if (!isOpen()) return -1;
    struct stat info {};
    if (::fstat(impl_->descriptor, &info) != 0) return -1;
    return info.st_size;
}

// Cuts the file at the current offset, for example after shorter content has been rewritten from
// offset 0. position() already checks that the handle is open, so impl_ is valid once here is not
// negative.
bool File::truncateHere() {
    const std::int64_t here = position();
    if (here < 0) return false;
    return ::ftruncate(impl_->descriptor, static_cast<off_t>(here)) == 0;
}

bool File::flushToDisk() {
    if (!isOpen()) return false;
    return ::fsync(impl_->descriptor) == 0;
}

void File::close() {
    if (isOpen()) {
        ::close(impl_->descriptor);
        // Resetting to -1 makes a second close, or the destructor after close, do nothing.
        impl_->descriptor = -1;
    }
}

// ---------------------------------------------------------------- whole files and directories

bool fileExists(std::string_view hostPath) {
    struct stat info {};
    // stat follows links, so a link to a file counts as a file; a directory gives false.
    return ::stat(nativePath(hostPath).c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool directoryExists(std::string_view hostPath) {
    struct stat info {};
    // An empty host path means the working directory.
    const std::string path = hostPath.empty() ? std::string(".") : nativePath(hostPath);
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool removeFile(std::string_view hostPath) {
    const std::string path = nativePath(hostPath);
    struct stat info {};
    // lstat makes a symbolic link be removed itself rather than its target. Directories are
    // refused because unlink does not remove them.
    if (::lstat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return false;
    posix::DirectoryChange change(path);
    if (::unlink(path.c_str()) != 0) return false;
    change.removed();
    return true;
}

namespace {

bool renameWithoutReplacing(const std::string& from, const std::string& to) {
    // With RENAME_NOREPLACE an existing target makes the call fail with EEXIST. Only the errors
    // that mean the flag is unsupported lead to the fallback below.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
    // File systems without the no-replace rename: a hard link cannot replace an existing name
    // either, so link and unlink keep the same promise.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    // If the source cannot be unlinked, the new link is undone so that the file keeps only its old
    // name.
    if (::unlink(from.c_str()) != 0) {
        ::unlink(to.c_str());
        return false;
    }
    return true;
}

}  // namespace

bool renameFile(std::string_view fromHostPath, std::string_view toHostPath) {
    const std::string from = nativePath(fromHostPath);
    const std::string to = nativePath(toHostPath);
    // Both ends record their directory's state before the rename, since that is when the change
    // begins.
    posix::DirectoryChange leaving(from);
    posix::DirectoryChange arriving(to);
    if (!renameWithoutReplacing(from, to)) return false;
    posix::DirectoryChange::renamed(leaving, arriving);
    return true;
}

bool replaceFile(std::string_view fromHostPath, std::string_view toHostPath) {
    const std::string from = nativePath(fromHostPath);
    const std::string to = nativePath(toHostPath);
    posix::DirectoryChange leaving(from);
    // Unlike renameFile, rename replaces an existing target.
    if (::rename(from.c_str(), to.c_str()) != 0) return false;
    // The target's name was there before and stays: only the source's name leaves.
    leaving.removed();
    return true;
}

bool makeDirectory(std::string_view hostPath) {
    const std::string path = nativePath(hostPath);
    posix::DirectoryChange change(path);
    if (::mkdir(path.c_str(), 0777) != 0) return false;
    change.added();
    return true;
}

bool removeDirectory(std::string_view hostPath) {
    const std::string path = nativePath(hostPath);
    posix::DirectoryChange change(path);
    // The entries are dropped before rmdir, so they are gone even when rmdir then fails.
    posix::forgetEntriesOf(path);
    if (::rmdir(path.c_str()) != 0) return false;
    change.removed();
    return true;
}

namespace {

// "a" gives ".", "/a" gives "/", "/x/a" gives "/x".
std::string parentDirectory(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// syncfs writes out every dirty page of one file system, so a batch costs one call per file
// system rather than one flush per file.
bool syncFileSystemOf(int descriptor, std::vector<dev_t>& syncedDevices) {
    struct stat info {};
    if (::fstat(descriptor, &info) != 0) return false;
    // A device that has been synced already is skipped, so each file system is flushed once.
    if (std::find(syncedDevices.begin(), syncedDevices.end(), info.st_dev) != syncedDevices.end()) return true;
    if (::syncfs(descriptor) != 0) return false;
    syncedDevices.push_back(info.st_dev);
    return true;
}

}  // namespace

// Collects the regular files and their distinct parent directories. A missing path, or one that is
// not a regular file, makes the result false, but the others are still flushed. For three files in
// one spool directory on one file system this costs one syncfs and one fsync of the directory.
// Returns true only if every step succeeded.
bool flushFilesToDisk(const std::vector<std::string>& hostPaths) {
    bool allFlushed = true;
    std::vector<std::string> directories;
    std::vector<std::string> files;
    std::vector<dev_t> fileDevices;
    for (const std::string& hostPath : hostPaths) {
        const std::string path = nativePath(hostPath);
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            allFlushed = false;
            continue;
        }
        std::string directory = parentDirectory(path);
        if (std::find(directories.begin(), directories.end(), directory) == directories.end()) {
            directories.push_back(std::move(directory));
        }
        files.push_back(path);
        fileDevices.push_back(info.st_dev);
    }

    std::vector<dev_t> syncedDevices;
    for (const std::string& directory : directories) {
        const int descriptor = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (descriptor < 0) {
            allFlushed = false;
            continue;
        }
        // The file system's flush covers the data; the directory's own flush makes its names durable.
        if (!syncFileSystemOf(descriptor, syncedDevices)) allFlushed = false;
        if (::fsync(descriptor) != 0) allFlushed = false;
        ::close(descriptor);
    }
    // A file reached through a link may live on another file system than its directory.
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (std::find(syncedDevices.begin(), syncedDevices.end(), fileDevices[i]) != syncedDevices.end()) continue;
        const int descriptor = ::open(files[i].c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // The file is opened only to name its file system for syncfs.
        if (descriptor < 0 || !syncFileSystemOf(descriptor, syncedDevices)) allFlushed = false;
        if (descriptor >= 0) ::close(descriptor);
    }
    return allFlushed;
}

// An empty host path lists the working directory. A directory that cannot be opened gives an empty
// list, the same as one with no matches. Sorting makes the order independent of readdir.
std::vector<std::string> listDirectory(std::string_view directoryHostPath, std::string_view pattern) {
    std::vector<std::string> names;
    const std::string path = directoryHostPath.empty() ? std::string(".") : nativePath(directoryHostPath);
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = ::readdir(dir)) {
        std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        if (wildcardMatch(name, pattern)) names.emplace_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace platform
