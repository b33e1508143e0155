// Finding a directory entry regardless of case without listing the directory every time.
//
// A host program names files in upper case while the files on a Linux disk may be written in any
// case, so a name that does not exist exactly is looked up among the directory's entries. A new
// name never exists exactly, and a spool directory may hold thousands of files: listing it for
// every new file would make filling it quadratic. The entries are therefore kept per directory
// and listed again only when the directory has changed in a way this process did not note itself.
#pragma once

#include <string>
#include <string_view>

namespace platform::posix {

// What tells whether a directory is still the one whose entries were read: its identity and the
// times and counts that change with every change of its entries.
struct DirectoryStamp {
    unsigned long long device = 0, inode = 0, size = 0, links = 0;
    long long modifiedSeconds = 0, modifiedNanoseconds = 0, changedSeconds = 0, changedNanoseconds = 0;
    bool operator==(const DirectoryStamp&) const = default;
};

// The entry of directory (a native path; "" is the working directory) whose name equals wanted
// regardless of case; the lowest name when several differ only in case. Empty when there is none.
std::string findEntryIgnoringCase(const std::string& directory, std::string_view wanted);

// Drops what is kept of a directory about to be removed, so that a new directory that happens to
// get the same inode number within the same clock tick cannot inherit its entries.
void forgetEntriesOf(const std::string& directory);

// Brackets this process's own change of the entries of the directory holding a native path:
// construct it right before the change, and call added/removed right after a change that
// succeeded. The cached entries of that directory then follow the change without a new listing.
class DirectoryChange {
public:
    explicit DirectoryChange(const std::string& nativeEntryPath);
    DirectoryChange(const DirectoryChange&) = delete;
    DirectoryChange& operator=(const DirectoryChange&) = delete;

    void added();
    void removed();
    // Both ends of a rename; within one directory it is noted as the one change it is.
    static void renamed(DirectoryChange& leaving, DirectoryChange& arriving);

private:
    void apply(std::string_view removedName, std::string_view addedName) const;

    std::string directory_;
    std::string name_;
    DirectoryStamp before_;
    bool known_ = false;
};

}  // namespace platform::posix
