// The platform layer's files and directories, exercised through its interface only, so that both
// systems are held to the same behaviour.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "tests/support/OwnProgram.h"

using namespace platform;

namespace {

// A fresh directory under the system's temporary directory, removed with its contents afterwards.
class PlatformFiles : public ::testing::Test {
protected:
    // Builds a fresh directory name from a random number below 1000000000, placed under TEMP, else
    // TMPDIR, else /tmp. The parts are joined with a backslash, which the layer must accept as a
    // separator. A failed makeDirectory ends the test before any file is touched.
    void SetUp() override {
        std::string base = environmentVariable("TEMP");
        if (base.empty()) base = environmentVariable("TMPDIR");
        if (base.empty()) base = "/tmp";
        std::random_device random;
        root_ = base + "\\qplat" + std::to_string(random() % 1000000000u);
        ASSERT_TRUE(makeDirectory(root_)) << root_;
    }
    // Runs even after a failed assertion. A root that was never made costs nothing here, because
    // listDirectory on a missing directory yields no names.
    void TearDown() override { removeTree(root_); }

    // The relative part may hold backslashes of its own, so path("SPOOL\\A.TXT") names a file
    // inside a subdirectory.
    std::string path(std::string_view relative) const { return root_ + "\\" + std::string(relative); }

    // Mode::Write creates the file or drops its old content. The File closes when the helper
    // returns, so a later read sees everything written. An ASSERT here ends only this helper, not
    // the calling test.
    void writeFile(std::string_view relative, std::string_view content) {
        File file = File::open(path(relative), File::Mode::Write);
        ASSERT_TRUE(file.isOpen()) << relative;
        ASSERT_TRUE(file.write(content));
    }

    // Reads at most 1 << 20 bytes, far more than any content written here. A failed read is
    // reported, but the test goes on.
    std::string readFile(std::string_view relative) {
        std::string content;
        EXPECT_TRUE(readFilePrefix(path(relative), 1 << 20, content)) << relative;
        return content;
    }

    // Works depth first, because removeDirectory fails on a directory that still has entries. The
    // pattern "*" lists every name, and results are ignored so that a leftover does not fail
    // teardown.
    static void removeTree(const std::string& directory) {
        for (const std::string& name : listDirectory(directory, "*")) {
            const std::string entry = directory + "\\" + name;
            if (directoryExists(entry)) {
                removeTree(entry);
            } else {
                removeFile(entry);
            }
        }
        removeDirectory(directory);
    }

    // Path of this test's own directory, set in SetUp and used by every helper.
    std::string root_;
};

// The directory and file are made in upper case, with forward slashes. Every later lookup uses
// other cases and backslashes, and must still tell a file from a directory.
TEST_F(PlatformFiles, FindsNamesRegardlessOfCaseWithEitherSeparator) {
    ASSERT_TRUE(makeDirectory(path("SPOOL")));
    {
        // Mixes '/' after root_ with the backslash that root_ itself was built with.
        File file = File::open(root_ + "/SPOOL/M0001.MSG", File::Mode::CreateNew);
        ASSERT_TRUE(file.isOpen());
        ASSERT_TRUE(file.write("message body"));
    }
    EXPECT_TRUE(fileExists(path("spool\\m0001.msg")));
    EXPECT_TRUE(directoryExists(path("Spool")));
    EXPECT_FALSE(directoryExists(path("spool\\m0001.msg")));
    EXPECT_FALSE(fileExists(path("spool")));
    EXPECT_EQ(readFile("spool\\m0001.msg"), "message body");

    // A new name inside a directory found regardless of case lands in that directory, as written.
    writeFile("spool\\New.Txt", "x");
    // Names come back in byte order, spelled as created: New.Txt keeps its case even though its
    // directory was written as spool.
    EXPECT_EQ(listDirectory(path("SPOOL"), "*.*"), (std::vector<std::string>{"M0001.MSG", "New.Txt"}));
    // A third spelling still finds New.Txt.
    EXPECT_TRUE(removeFile(path("SPOOL\\NEW.TXT")));
    EXPECT_FALSE(fileExists(path("SPOOL\\New.Txt")));
    // The same inside a directory spelled as it is on disk.
    writeFile("SPOOL\\Fresh.Txt", "y");
    EXPECT_EQ(readFile("spool\\FRESH.TXT"), "y");
    // Byte order puts Fresh.Txt before M0001.MSG.
    EXPECT_EQ(listDirectory(path("SPOOL"), "*.*"), (std::vector<std::string>{"Fresh.Txt", "M0001.MSG"}));
}

TEST_F(PlatformFiles, ListsNamesMatchingWildcardsWithoutRegardToCase) {
    for (const char* name : {"M0001.OUT", "m0002.out", "M12.OUT", "M0003.OUTX", "X.EML", "A.B.EML", "README"}) {
        writeFile(name, "x");
    }
    ASSERT_TRUE(makeDirectory(path("SUB")));
    struct Case {
        const char* pattern;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"M????.OUT", {"M0001.OUT", "m0002.out"}},
        {"m*.out", {"M0001.OUT", "M12.OUT", "m0002.out"}},
        {"*.EML", {"A.B.EML", "X.EML"}},
        {"*.*", {"A.B.EML", "M0001.OUT", "M0003.OUTX", "M12.OUT", "README", "SUB", "X.EML", "m0002.out"}},
        {"README.*", {"README"}},
        {"?.EML", {"X.EML"}},
        {"*.TXT", {}},
    };
    // EXPECT rather than ASSERT, so every pattern is tried and each failure names its pattern.
    for (const Case& c : cases) {
        EXPECT_EQ(listDirectory(root_, c.pattern), c.names) << c.pattern;
    }
    // A missing directory lists as empty rather than as an error.
    EXPECT_TRUE(listDirectory(path("MISSING"), "*.*").empty());
}

TEST_F(PlatformFiles, OpenModesKeepTheirPromises) {
    writeFile("DATA.TXT", "0123456789");

    // Only a nonzero value of error is checked, never a particular code.
    int error = 0;
    EXPECT_FALSE(File::open(path("DATA.TXT"), File::Mode::CreateNew, &error).isOpen());
    EXPECT_NE(error, 0);
    // CreateNew must find the existing DATA.TXT under a lower-case spelling too.
    EXPECT_FALSE(File::open(path("data.txt"), File::Mode::CreateNew).isOpen());
    EXPECT_FALSE(File::open(path("NONE.TXT"), File::Mode::Read, &error).isOpen());
    EXPECT_NE(error, 0);
    // Opening a directory for reading must fail.
    EXPECT_FALSE(File::open(root_, File::Mode::Read).isOpen());

    {
        File append = File::open(path("DATA.TXT"), File::Mode::Append);
        ASSERT_TRUE(append.isOpen());
        ASSERT_TRUE(append.write("ab"));
    }
    EXPECT_EQ(readFile("DATA.TXT"), "0123456789ab");
    {
        // Append on a missing file creates it.
        File append = File::open(path("NEW.LOG"), File::Mode::Append);
        ASSERT_TRUE(append.isOpen());
        ASSERT_TRUE(append.write("first"));
    }
    EXPECT_EQ(readFile("NEW.LOG"), "first");

    {
        File file = File::open(path("DATA.TXT"), File::Mode::ReadWrite);
        ASSERT_TRUE(file.isOpen());
        // 12 bytes: the ten digits plus the appended "ab".
        EXPECT_EQ(file.size(), 12);
        ASSERT_TRUE(file.seek(4));
        ASSERT_TRUE(file.write("XY"));
        // "XY" overwrites bytes 4 and 5, leaving the position at 6. The next read therefore
        // returns the untouched "678".
        EXPECT_EQ(file.position(), 6);
        char buffer[3] = {};
        EXPECT_EQ(file.read(buffer, 3), 3u);
        EXPECT_EQ(std::string(buffer, 3), "678");
        ASSERT_TRUE(file.seek(5));
        // Cuts the file at the current position, 5, which keeps "0123X". A read at the new end
        // then returns 0 bytes.
        EXPECT_TRUE(file.truncateHere());
        EXPECT_EQ(file.size(), 5);
        EXPECT_EQ(file.read(buffer, 3), 0u);
        EXPECT_TRUE(file.flushToDisk());
    }
    EXPECT_EQ(readFile("DATA.TXT"), "0123X");

    // Write on an existing file leaves exactly "new", with no tail of the old five bytes.
    writeFile("DATA.TXT", "new");
    EXPECT_EQ(readFile("DATA.TXT"), "new");

    std::string prefix;
    // A prefix length of 2 yields "ne", and the lower-case name still finds DATA.TXT.
    EXPECT_TRUE(readFilePrefix(path("data.txt"), 2, prefix));
    EXPECT_EQ(prefix, "ne");
    EXPECT_FALSE(readFilePrefix(path("NONE.TXT"), 2, prefix));
}

// Two Append handles, opened under different spellings, write in turn. Each write must land at the
// file's current end, not at an offset the handle remembers, so all six lines appear in order.
TEST_F(PlatformFiles, AppendersSharingAFileNeverOverwriteEachOther) {
    File first = File::open(path("SHARED.LOG"), File::Mode::Append);
    File second = File::open(path("shared.log"), File::Mode::Append);
    ASSERT_TRUE(first.isOpen());
    ASSERT_TRUE(second.isOpen());
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(first.write("one\n"));
        ASSERT_TRUE(second.write("two\n"));
    }
    // The host reads the log while it is written.
    std::string seen;
    // Both writers are still open here, so this open must be allowed alongside them.
    EXPECT_TRUE(readFilePrefix(path("SHARED.LOG"), 1 << 20, seen));
    EXPECT_EQ(seen, "one\ntwo\none\ntwo\none\ntwo\n");
}

// Moving a File hands over its handle: the source then reports closed and the target still writes.
// After an explicit close, later writes fail, and only one close reaches the handle.
TEST_F(PlatformFiles, MovedFileStaysOpenAndClosesOnce) {
    File first = File::open(path("MOVE.TXT"), File::Mode::Write);
    ASSERT_TRUE(first.isOpen());
    File second = std::move(first);
    EXPECT_FALSE(first.isOpen());
    ASSERT_TRUE(second.write("moved"));
    second.close();
    EXPECT_FALSE(second.isOpen());
    EXPECT_FALSE(second.write("late"));
    EXPECT_EQ(readFile("MOVE.TXT"), "moved");
}

// renameFile refuses a target that exists under any spelling and leaves both files intact. A
// source given in another case still renames, and renaming the now missing source fails.
TEST_F(PlatformFiles, RenameNeverOverwrites) {
    writeFile("A.TMP", "a");
    writeFile("B.MSG", "b");
    EXPECT_FALSE(renameFile(path("A.TMP"), path("B.MSG")));
    EXPECT_FALSE(renameFile(path("A.TMP"), path("b.msg")));
    EXPECT_EQ(readFile("A.TMP"), "a");
    EXPECT_EQ(readFile("B.MSG"), "b");

    EXPECT_TRUE(renameFile(path("a.tmp"), path("C.MSG")));
    EXPECT_FALSE(fileExists(path("A.TMP")));
    EXPECT_EQ(readFile("C.MSG"), "a");
    EXPECT_FALSE(renameFile(path("A.TMP"), path("D.MSG")));
}

// The existing name is found whatever its case, so the file keeps the one name it had.
TEST_F(PlatformFiles, ReplaceTakesTheNameOfAnExistingFileWhole) {
    // The old target content is longer, so an exact "new" afterwards shows the file was replaced,
    // not overwritten in place.
    writeFile("BASE.NEW", "new");
    writeFile("BASE.IDX", "old and longer");
    EXPECT_TRUE(replaceFile(path("BASE.NEW"), path("base.idx")));
    EXPECT_FALSE(fileExists(path("BASE.NEW")));
    EXPECT_EQ(readFile("BASE.IDX"), "new");
    // BASE.* matches only BASE.IDX: neither the source nor a second spelling of the target
    // remains.
    EXPECT_EQ(listDirectory(root_, "BASE.*"), std::vector<std::string>{"BASE.IDX"});

    writeFile("FRESH.NEW", "fresh");
    // With no target yet, replaceFile acts as a rename. A second call fails because FRESH.NEW is
    // gone.
    EXPECT_TRUE(replaceFile(path("FRESH.NEW"), path("FRESH.IDX")));
    EXPECT_EQ(readFile("FRESH.IDX"), "fresh");
    EXPECT_FALSE(replaceFile(path("FRESH.NEW"), path("FRESH.IDX")));
}

// Both names are given in lower case. Once the source is used up, a repeat fails and the target
// keeps "new".
TEST_F(PlatformFiles, ReplacePutsAFileInPlaceOfAnother) {
    writeFile("A.OUP", "new");
    writeFile("A.OUT", "old content");
    EXPECT_TRUE(replaceFile(path("a.oup"), path("a.out")));
    EXPECT_FALSE(fileExists(path("A.OUP")));
    EXPECT_EQ(readFile("A.OUT"), "new");
    EXPECT_FALSE(replaceFile(path("A.OUP"), path("A.OUT")));
    EXPECT_EQ(readFile("A.OUT"), "new");
}

// makeDirectory fails on an existing directory, removeDirectory fails while a file is inside, and
// removeFile refuses a directory. Once the file is gone, removal works under another case.
TEST_F(PlatformFiles, MakeAndRemoveDirectory) {
    EXPECT_TRUE(makeDirectory(path("NEWDIR")));
    EXPECT_TRUE(directoryExists(path("newdir")));
    EXPECT_FALSE(makeDirectory(path("NEWDIR")));
    writeFile("NEWDIR\\F.TXT", "x");
    EXPECT_FALSE(removeDirectory(path("NEWDIR")));
    EXPECT_FALSE(removeFile(path("NEWDIR")));
    EXPECT_TRUE(removeFile(path("newdir\\f.txt")));
    EXPECT_TRUE(removeDirectory(path("newdir")));
    EXPECT_FALSE(directoryExists(path("NEWDIR")));
}

// Each step changes the directory through the layer and is checked at once, so that a list of
// entries kept from before the change would show as a name missed or a name still found.
TEST_F(PlatformFiles, OwnChangesAreFoundInAnyCaseAtOnce) {
    ASSERT_TRUE(makeDirectory(path("SPOOL")));
    ASSERT_TRUE(makeDirectory(path("OTHER")));
    struct Step {
        const char* what;
        std::function<bool()> change;
        std::vector<const char*> found;    // looked for in another case than they were made in
        // Checked the same way as found, but none may resolve to a file or a directory.
        std::vector<const char*> missing;
    };
    // Steps run in order on one directory, so each rests on the ones before it. "create again"
    // remakes the A.TXT that "rename" moved away, and "replace" then puts C.LOG in its place.
    const Step steps[] = {
        {"nothing yet", [] { return true; }, {}, {"SPOOL\\A.TXT", "SPOOL\\SUB"}},
        {"create", [&] { return File::open(path("spool\\a.txt"), File::Mode::CreateNew).isOpen(); },
         {"SPOOL\\A.TXT"}, {"SPOOL\\B.TXT"}},
        {"append creates", [&] { return File::open(path("spool\\c.log"), File::Mode::Append).isOpen(); },
         {"SPOOL\\A.TXT", "SPOOL\\C.LOG"}, {}},
        {"rename", [&] { return renameFile(path("SPOOL\\A.TXT"), path("spool\\b.txt")); },
         {"SPOOL\\B.TXT", "SPOOL\\C.LOG"}, {"SPOOL\\A.TXT"}},
        {"rename to another directory", [&] { return renameFile(path("SPOOL\\B.TXT"), path("other\\d.txt")); },
         {"OTHER\\D.TXT"}, {"SPOOL\\B.TXT"}},
        {"remove", [&] { return removeFile(path("OTHER\\D.TXT")); }, {"SPOOL\\C.LOG"}, {"OTHER\\D.TXT"}},
        {"make directory", [&] { return makeDirectory(path("spool\\sub")); }, {"SPOOL\\SUB"}, {}},
        {"remove directory", [&] { return removeDirectory(path("SPOOL\\SUB")); }, {}, {"SPOOL\\SUB"}},
        {"create again", [&] { return File::open(path("spool\\a.txt"), File::Mode::Write).isOpen(); },
         {"SPOOL\\A.TXT", "SPOOL\\C.LOG"}, {"SPOOL\\B.TXT"}},
        {"replace", [&] { return replaceFile(path("SPOOL\\C.LOG"), path("spool\\a.txt")); }, {"SPOOL\\A.TXT"},
         {"SPOOL\\C.LOG"}},
    };
    for (const Step& step : steps) {
        // Stops at the first failed change, since every later step assumes it happened.
        ASSERT_TRUE(step.change()) << step.what;
        for (const char* name : step.found) {
            // Either kind of entry counts, so one check serves both files and directories.
            EXPECT_TRUE(fileExists(path(name)) || directoryExists(path(name))) << step.what << ": " << name;
        }
        for (const char* name : step.missing) {
            EXPECT_FALSE(fileExists(path(name)) || directoryExists(path(name))) << step.what << ": " << name;
        }
    }
}

// 2000 lower-case names are made and every even one is removed by its upper-case spelling. Then
// all 2000 are looked up in upper case in the one large directory.
TEST_F(PlatformFiles, ManyNewNamesInOneDirectoryAreAllFoundInAnyCase) {
    ASSERT_TRUE(makeDirectory(path("SPOOL")));
    constexpr int count = 2000;
    auto name = [](int number, bool upper) {
        char text[16];
        // Pads to five digits: 42 gives m00042.msg or M00042.MSG, 10 characters plus the
        // terminator in 16 bytes.
        std::snprintf(text, sizeof text, upper ? "M%05d.MSG" : "m%05d.msg", number);
        return std::string(text);
    };
    for (int number = 0; number < count; ++number) {
        File file = File::open(path("SPOOL\\" + name(number, false)), File::Mode::CreateNew);
        ASSERT_TRUE(file.isOpen()) << number;
        ASSERT_TRUE(file.write(std::to_string(number)));
    }
    for (int number = 0; number < count; number += 2) {
        // Removes numbers 0, 2, ..., 1998, which is 1000 names, each spelled in upper case.
        ASSERT_TRUE(removeFile(path("spool\\" + name(number, true)))) << number;
    }
    int wrong = 0;
    for (int number = 0; number < count; ++number) {
        const bool kept = number % 2 == 1;
        // A count instead of an EXPECT per name keeps a widespread failure to one message.
        if (fileExists(path("SPOOL\\" + name(number, true))) != kept) ++wrong;
        // Reads numbers 1, 101, ..., 1901; each file holds its own number as text.
        if (kept && number % 100 == 1) {
            EXPECT_EQ(readFile("SPOOL\\" + name(number, true)), std::to_string(number));
        }
    }
    EXPECT_EQ(wrong, 0);
    // The 1000 odd-numbered files remain, and the upper-case pattern must match their lower-case
    // names.
    EXPECT_EQ(listDirectory(path("SPOOL"), "*.MSG").size(), static_cast<std::size_t>(count / 2));
}

// Threads that fill one directory together each see the others' names, whichever order their
// changes and their notes of them come in.
TEST_F(PlatformFiles, NamesMadeByConcurrentThreadsAreAllFoundInAnyCase) {
    ASSERT_TRUE(makeDirectory(path("SPOOL")));
    constexpr int threadCount = 4;
    // 4 threads of 150 files each: 600 names in all.
    constexpr int filesPerThread = 150;
    std::atomic<int> failures{0};
    {
        // The checks below run only once this block, and with it the threads array, has ended.
        Thread threads[threadCount];
        for (int t = 0; t < threadCount; ++t) {
            // t is captured by value so that each thread keeps its own number; failures and the
            // fixture are shared by reference.
            ASSERT_TRUE(threads[t].start([&, t] {
                for (int i = 0; i < filesPerThread; ++i) {
                    const std::string name = "t" + std::to_string(t) + "_" + std::to_string(i) + ".msg";
                    // Thread 2's file 7 is made as t2_7.msg and looked up below as T2_7.MSG.
                    if (!File::open(path("spool\\" + name), File::Mode::CreateNew).isOpen()) ++failures;
                    // Looking up a neighbour's name in another case keeps the entries in use meanwhile.
                    const std::string neighbour = "T" + std::to_string((t + 1) % threadCount) + "_0.MSG";
                    // The neighbour wraps round: thread 3 looks up T0_0.MSG. The result is
                    // ignored.
                    fileExists(path("SPOOL\\" + neighbour));
                }
            }));
        }
    }
    EXPECT_EQ(failures.load(), 0);
    int missed = 0;
    for (int t = 0; t < threadCount; ++t) {
        for (int i = 0; i < filesPerThread; ++i) {
            if (!fileExists(path("SPOOL\\T" + std::to_string(t) + "_" + std::to_string(i) + ".MSG"))) ++missed;
        }
    }
    EXPECT_EQ(missed, 0);
}

// Not a test of its own: the process that NamesMadeByAnotherProcessAreFoundInAnyCase starts runs
// only this, and creates the file named on its command line.
TEST(PlatformChildCreatingFile, CreatesRequestedFile) {
    const std::string marker = "--platform-child-create=";
    const std::string arguments = argumentText();
    const std::size_t at = arguments.find(marker);
    if (at == std::string::npos) GTEST_SKIP() << "helper for PlatformFiles.NamesMadeByAnotherProcessAreFoundInAnyCase";
    // Everything after the marker is the target. The quotes that the parent put round it are
    // removed.
    std::string target = arguments.substr(at + marker.size());
    target.erase(std::remove(target.begin(), target.end(), '"'), target.end());
    // Exits at once with 0 when the file was created and 1 otherwise; runAndWait hands that code
    // to the parent.
    std::exit(File::open(target, File::Mode::CreateNew).isOpen() ? 0 : 1);
}

TEST_F(PlatformFiles, NamesMadeByAnotherProcessAreFoundInAnyCase) {
    ASSERT_TRUE(makeDirectory(path("SPOOL")));
    writeFile("spool\\mine.txt", "x");
    // This lookup makes the layer read SPOOL while THEIRS.TXT is absent. The later lookup must
    // then notice a change this process did not make.
    EXPECT_FALSE(fileExists(path("SPOOL\\THEIRS.TXT")));
    // Let the clock move past the tick of the last change here, as it would between the changes of
    // two independent programs.
    sleepMs(30);
    // The program path and the target are quoted so that blanks stay inside one argument. The
    // filter runs only the helper in the child.
    const std::string child = "\"" + ownProgram() + "\" --gtest_filter=PlatformChildCreatingFile.CreatesRequestedFile" +
                              " --platform-child-create=\"" + path("spool\\theirs.txt") + "\"";
    std::string error;
    // The child's exit code comes back here; 0 means it created the file.
    ASSERT_EQ(runAndWait(child, &error), 0) << error;
    EXPECT_TRUE(fileExists(path("SPOOL\\THEIRS.TXT")));
    EXPECT_TRUE(fileExists(path("SPOOL\\MINE.TXT")));
}

// One false result stands for the whole batch. Repeated names, other cases and several directories
// are fine, and an empty batch succeeds. A missing file, a missing directory or a directory path
// makes the batch false.
TEST_F(PlatformFiles, FlushingABatchReportsEveryFileThatCannotBeFlushed) {
    writeFile("A.MSG", "first");
    ASSERT_TRUE(makeDirectory(path("SPOOL")));
    writeFile("SPOOL\\B.MSG", "second");
    struct Case {
        const char* what;
        std::vector<std::string> files;
        bool flushed;
    };
    const Case cases[] = {
        {"nothing", {}, true},
        {"one file", {path("A.MSG")}, true},
        {"two directories, one named twice, in another case", {path("a.msg"), path("SPOOL\\B.MSG"), path("A.MSG")}, true},
        {"a missing file among them", {path("A.MSG"), path("NONE.MSG"), path("SPOOL\\B.MSG")}, false},
        {"a missing directory", {path("NODIR\\A.MSG")}, false},
        {"a directory instead of a file", {path("SPOOL")}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(flushFilesToDisk(c.files), c.flushed) << c.what;
    }
    // The failed batches left the existing content as it was.
    EXPECT_EQ(readFile("SPOOL\\B.MSG"), "second");
}

}  // namespace
