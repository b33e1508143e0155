/*
 * Buffers lines into a spool file written under a temporary .TMP name and publishes it under a
 * numbered final name. createSpoolFile reserves a number and opens the partial file. writeLine
 * collects text and writes it in chunks. finishSpoolFile makes it durable and renames it into
 * place, and discardSpoolFile or the destructor removes an unfinished one. Picking a number and
 * renaming both happen under agent.fileOpenMutex.
 */
#include "pop3/SpoolFile.h"

#include "core/AgentState.h"
#include "core/Log.h"
#include "core/Text.h"

namespace {

// Four zero-padded digits give numbers 0 to 9999; e.g. directory "in/", prefix "M", number 7,
// extension ".OUT" gives "in/M0007.OUT", since the directory is joined without a separator.
constexpr int SpoolNumberCount = 10000;
constexpr std::size_t WriteChunk = 64 * 1024;

std::string numberedName(std::string_view directory, std::string_view prefix, int number,
                         std::string_view extension) {
    std::string name(directory);
    name += prefix;
    name += zeroPadded(number, 4);
    name += extension;
    return name;
}

std::string partialNameFor(std::string_view directory, std::string_view prefix, int number) {
    return numberedName(directory, prefix, number, ".TMP");
}

// A number counts as taken if either its final or its .TMP name exists, so a file still being
// written keeps its number.
bool numberIsFree(std::string_view directory, std::string_view prefix, int number,
                  std::string_view extension) {
    return !platform::fileExists(numberedName(directory, prefix, number, extension))
           && !platform::fileExists(partialNameFor(directory, prefix, number));
}

}  // namespace

SpoolFile::~SpoolFile() {
    if (isOpen())
        discardSpoolFile(*this);
}

void SpoolFile::writeLine(std::string_view text) {
    buffer_ += text;
    buffer_ += '\n';
    if (buffer_.size() >= WriteChunk)
        flushBuffer();
}

// After one failed write, later flushes write nothing and keep returning false, so finishSpoolFile
// sees a failure from any earlier chunk; the buffer is cleared either way.
bool SpoolFile::flushBuffer() {
    if (!buffer_.empty() && !writeFailed_ && !file_.write(buffer_))
        writeFailed_ = true;
    buffer_.clear();
    return !writeFailed_;
}

SpoolFile createSpoolFile(AgentState& agent, std::string_view directory, std::string_view prefix,
                          std::string_view extension, int slot, int* nextNumber) {
    SpoolFile spoolFile;
    spoolFile.directory_ = directory;
    spoolFile.prefix_ = prefix;
    spoolFile.extension_ = extension;
    // The mutex spans the search and the CreateNew open, so threads sharing it cannot both pick
    // the same free number.
    platform::MutexHold hold(agent.fileOpenMutex);
    // The search starts at *nextNumber when given, else 0, and *nextNumber advances only after the
    // open succeeds.
    int number = nextNumber ? *nextNumber : 0;
    while (number < SpoolNumberCount && !numberIsFree(directory, prefix, number, extension))
        ++number;
    if (number >= SpoolNumberCount) {
        // Every name is taken; the last one is named in the log as the one that could not be made.
        logLine(agent, "Error Spoolfile: " + numberedName(directory, prefix, SpoolNumberCount - 1, extension),
                slot, LogKind::Warning);
        return spoolFile;
    }
    spoolFile.number_ = number;
    spoolFile.name_ = numberedName(directory, prefix, number, extension);
    spoolFile.partialName_ = partialNameFor(directory, prefix, number);
    logLine(agent, "Creating Spoolfile: " + spoolFile.name_, slot, LogKind::Debug);
    spoolFile.file_ = platform::File::open(spoolFile.partialName_, platform::File::Mode::CreateNew);
    if (!spoolFile.file_.isOpen()) {
        logLine(agent, "Error Spoolfile: " + spoolFile.name_, slot, LogKind::Warning);
        return spoolFile;
    }
    if (nextNumber)
        *nextNumber = number + 1;
    return spoolFile;
}

// Returns 1 once the file has its final name and 0 otherwise, removing the partial file on every
// failure.
int finishSpoolFile(AgentState& agent, SpoolFile& spoolFile, int slot) {
    if (!spoolFile.isOpen())
        return 0;
    bool written = spoolFile.flushBuffer() && spoolFile.file_.flushToDisk();
    spoolFile.file_.close();
    if (!written) {
        logLine(agent, "Error Spoolfile: " + spoolFile.name_, slot, LogKind::Warning);
        platform::removeFile(spoolFile.partialName_);
        return 0;
    }
    platform::MutexHold hold(agent.fileOpenMutex);
    // renameFile never replaces an existing file; should something have taken the reserved name
    // meanwhile, the message moves on to the next free number.
    for (int number = spoolFile.number_; number < SpoolNumberCount; ++number) {
        std::string name = numberedName(spoolFile.directory_, spoolFile.prefix_, number, spoolFile.extension_);
        // The reserved number is tried without the free test, because its own .TMP file would make
        // it look taken.
        if (number != spoolFile.number_
            && !numberIsFree(spoolFile.directory_, spoolFile.prefix_, number, spoolFile.extension_))
            continue;
        if (platform::renameFile(spoolFile.partialName_, name)) {
            spoolFile.name_ = name;
            return 1;
        }
    }
    logLine(agent, "Error Spoolfile: " + spoolFile.name_, slot, LogKind::Warning);
    platform::removeFile(spoolFile.partialName_);
    return 0;
}

// Buffered lines are dropped and the partial file removed, so no final name ever appears.
void discardSpoolFile(SpoolFile& spoolFile) {
    spoolFile.buffer_.clear();
    if (spoolFile.isOpen()) {
        spoolFile.file_.close();
        platform::removeFile(spoolFile.partialName_);
    }
}
