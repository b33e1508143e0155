/*
 * Maps the platform's file operations onto Win32 calls. Host paths get backslashes in place of
 * forward slashes. File owns one handle through its Impl and closes it on destruction or
 * move-assignment. Free functions cover existence checks, moves, directories, listing and
 * flushing. Reads and writes loop in pieces of at most 1 GiB, and failures come back as false, 0
 * or -1.
 */
#include <windows.h>

#include <algorithm>
#include <unordered_set>

#include "platform/Platform.h"
#include "platform/WildcardMatch.h"

namespace platform {

// Only the separators change, so a/b/c.txt becomes a\b\c.txt; nothing else is normalised.
std::string nativePath(std::string_view hostPath) {
    std::string path(hostPath);
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// ---------------------------------------------------------------- File

struct File::Impl {
    // INVALID_HANDLE_VALUE marks a closed file; close() resets the handle to it, so a second close
    // does nothing.
    HANDLE handle = INVALID_HANDLE_VALUE;
};

// A default File has no Impl, so isOpen() is false and every operation fails at once.
File::File() = default;
File::File(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
File::~File() { close(); }
// The moved-from File is left with a null impl_, so its destructor closes nothing.
File::File(File&& other) noexcept = default;
File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        // The current handle is closed before the other one is taken, so assigning over an open
        // File does not leak it.
        close();
        impl_ = std::move(other.impl_);
    }
    return *this;
}

File File::open(std::string_view hostPath, Mode mode, int* errorCode) {
    DWORD access = 0;
    DWORD disposition = 0;
    switch (mode) {
        case Mode::Read: access = GENERIC_READ; disposition = OPEN_EXISTING; break;
        // Write empties an existing file or creates a new one.
        case Mode::Write: access = GENERIC_WRITE; disposition = CREATE_ALWAYS; break;
        // Append access without write access makes every write land at the end, even when
        // another process appends to the same file at the same time.
        case Mode::Append: access = FILE_APPEND_DATA | SYNCHRONIZE; disposition = OPEN_ALWAYS; break;
        // ReadWrite keeps any existing content, creates the file if it is missing, and starts at
        // offset 0.
        case Mode::ReadWrite: access = GENERIC_READ | GENERIC_WRITE; disposition = OPEN_ALWAYS; break;
        // CreateNew fails when the file already exists, so two writers can't both claim one name.
        case Mode::CreateNew: access = GENERIC_WRITE; disposition = CREATE_NEW; break;
    }
    // The host may read a file while we write it, and the other way round.
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const std::string path = nativePath(hostPath);
    HANDLE handle = ::CreateFileA(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // errorCode is optional; on failure it receives the system code, for example
        // ERROR_FILE_NOT_FOUND when Read is asked for a missing file.
        if (errorCode) *errorCode = static_cast<int>(::GetLastError());
        return File();
    }
    if (errorCode) *errorCode = 0;
    auto impl = std::make_unique<Impl>();
    impl->handle = handle;
    return File(std::move(impl));
}

bool File::isOpen() const { return impl_ && impl_->handle != INVALID_HANDLE_VALUE; }

// Returns the bytes read so far when it reaches end of file or an error; a short count doesn't say
// which of the two happened.
std::size_t File::read(void* buffer, std::size_t size) {
    if (!isOpen()) return 0;
    auto* target = static_cast<char*>(buffer);
    std::size_t total = 0;
    while (total < size) {
        // Each call asks for at most 1 << 30 bytes so the count fits in a DWORD; a 3 GiB request
        // takes three calls.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - total, 1u << 30));
        DWORD got = 0;
        if (!::ReadFile(impl_->handle, target + total, chunk, &got, nullptr) || got == 0) break;
        total += got;
    }
    return total;
}

bool File::write(const void* data, std::size_t size) {
    if (!isOpen()) return false;
    const auto* source = static_cast<const char*>(data);
    std::size_t total = 0;
    while (total < size) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - total, 1u << 30));
        DWORD put = 0;
        // Any failed or empty write gives false, even though earlier pieces may already be in the
        // file.
        if (!::WriteFile(impl_->handle, source + total, chunk, &put, nullptr) || put == 0) return false;
        total += put;
    }
    return true;
}

// The offset counts from the start of the file; negative offsets are refused before the system is
// asked.
bool File::seek(std::int64_t offset) {
    if (!isOpen() || offset < 0) return false;
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    return ::SetFilePointerEx(impl_->handle, distance, nullptr, FILE_BEGIN) != 0;
}

// Moving the pointer by zero from where it is reports its position without changing it.
std::int64_t File::position() const {
    if (!isOpen()) return -1;
    LARGE_INTEGER zero, now;
    zero.QuadPart = 0;
    if (!::SetFilePointerEx(impl_->handle, zero, &now, FILE_CURRENT)) return -1;
    return now.QuadPart;
}

std::int64_t File::size() const {
    if (!isOpen()) return -1;
    LARGE_INTEGER fileSize;
    if (!::GetFileSizeEx(impl_->handle, &fileSize)) return -1;
    return fileSize.QuadPart;
}

// The file is cut or extended at the current position, so the caller seeks first.
bool File::truncateHere() {
    if (!isOpen()) return false;
    return ::SetEndOfFile(impl_->handle) != 0;
}

bool File::flushToDisk() {
    if (!isOpen()) return false;
    return ::FlushFileBuffers(impl_->handle) != 0;
}

void File::close() {
    if (isOpen()) {
        ::CloseHandle(impl_->handle);
        impl_->handle = INVALID_HANDLE_VALUE;
    }
}

// ---------------------------------------------------------------- whole files and directories

namespace {

DWORD attributesOf(std::string_view hostPath) {
    // An empty path means the current directory.
    const std::string path = hostPath.empty() ? std::string(".") : nativePath(hostPath);
    return ::GetFileAttributesA(path.c_str());
}

}  // namespace

bool fileExists(std::string_view hostPath) {
    const DWORD attributes = attributesOf(hostPath);
    // A missing path and a failed query both give INVALID_FILE_ATTRIBUTES, so both functions
    // answer false for either.
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool directoryExists(std::string_view hostPath) {
    const DWORD attributes = attributesOf(hostPath);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool removeFile(std::string_view hostPath) { return ::DeleteFileA(nativePath(hostPath).c_str()) != 0; }

bool renameFile(std::string_view fromHostPath, std::string_view toHostPath) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists.
    return ::MoveFileExA(nativePath(fromHostPath).c_str(), nativePath(toHostPath).c_str(), 0) != 0;
}

// The target is overwritten, and MOVEFILE_WRITE_THROUGH makes the call return only once the move
// has reached the disk.
bool replaceFile(std::string_view fromHostPath, std::string_view toHostPath) {
    return ::MoveFileExA(nativePath(fromHostPath).c_str(), nativePath(toHostPath).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool makeDirectory(std::string_view hostPath) {
    return ::CreateDirectoryA(nativePath(hostPath).c_str(), nullptr) != 0;
}

bool removeDirectory(std::string_view hostPath) {
    return ::RemoveDirectoryA(nativePath(hostPath).c_str()) != 0;
}

bool flushFilesToDisk(const std::vector<std::string>& hostPaths) {
    bool allFlushed = true;
    std::unordered_set<std::string> flushed;
    for (const std::string& hostPath : hostPaths) {
        const std::string path = nativePath(hostPath);
        // Duplicates are detected after conversion, so a/b and a\b are flushed only once.
        if (!flushed.insert(path).second) continue;
        // Flushing needs write access; sharing everything lets the host keep the file open meanwhile.
        HANDLE handle = ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            allFlushed = false;
            continue;
        }
        if (!::FlushFileBuffers(handle)) allFlushed = false;
        ::CloseHandle(handle);
    }
    // A failure does not stop the loop; the result is true only if every distinct path opened and
    // flushed.
    return allFlushed;
}

std::vector<std::string> listDirectory(std::string_view directoryHostPath, std::string_view pattern) {
    std::vector<std::string> names;
    std::string search = directoryHostPath.empty() ? std::string(".") : nativePath(directoryHostPath);
    if (search.back() != '\\') search += '\\';
    // The system's own matching also tries the short 8.3 names ("*.OUT" would find "A.OUTX"), so
    // every name is fetched and matched here.
    search += '*';
    WIN32_FIND_DATAA found;
    HANDLE find = ::FindFirstFileA(search.c_str(), &found);
    // A missing directory and a directory with no entries both give an empty list.
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        std::string_view name(found.cFileName);
        // Subdirectories are not filtered out; they are listed like files when their names match.
        if (name == "." || name == "..") continue;
        if (wildcardMatch(name, pattern)) names.emplace_back(name);
    } while (::FindNextFileA(find, &found));
    ::FindClose(find);
    // The names are sorted byte by byte, so uppercase names come before lowercase ones.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace platform
