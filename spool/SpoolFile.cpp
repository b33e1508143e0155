/*
 * Creates numbered spool files under a partial name, buffers what is written to them, and gives
 * them their final names by rename. SpoolNumbers keeps the taken numbers of one directory. It
 * loads them lazily from a listing of final and partial names and keeps them current as its owner
 * takes numbers. createSpoolFile and renameIntoPlace consult it under fileOpenMutex and move on to
 * the next free number when a name turns out taken. A file is then either finished alone
 * (finishSpoolFile: flush, rename) or closed under its partial name (closeSpoolFile) for a batch
 * commit that later calls placeSpoolFile.
 */
#include "spool/SpoolFile.h"

#include <memory>

#include "core/AgentState.h"
#include "core/Log.h"
#include "core/Text.h"

namespace {

// Writes reach storage once the buffer holds this much, which bounds the memory a long streamed
// line takes.
constexpr std::size_t WriteChunk = 64 * 1024;
constexpr std::string_view SharedPartialExtension = ".TMP";
// Any slot's partial extension: ".TMP" or ".T" and two characters.
constexpr std::string_view AnyPartialExtension = ".T??";

std::string numberedName(std::string_view directory, std::string_view prefix, int number,
                         std::string_view extension) {
    // Prefix "M", number 7 and extension ".MSG" give the directory followed by "M0007.MSG".
    std::string name(directory);
    name += prefix;
    name += zeroPadded(number, 4);
    name += extension;
    return name;
}

// The number of a name "prefix dddd extension", or -1.
int numberOf(std::string_view name, std::string_view prefix, std::string_view extension) {
    // Length, prefix and extension are checked without regard to case, so "m0042.msg" gives 42 for
    // "M" and ".MSG", while "M42.MSG" gives -1 for its length.
    if (name.size() != prefix.size() + 4 + extension.size() || !startsWithNoCase(name, prefix)
        || !equalsNoCase(name.substr(prefix.size() + 4), extension))
        return -1;
    int number = 0;
    for (char digit : name.substr(prefix.size(), 4)) {
        if (digit < '0' || digit > '9')
            return -1;
        number = number * 10 + (digit - '0');
    }
    return number;
}

bool isPartialExtension(std::string_view extension) {
    return equalsNoCase(extension, SharedPartialExtension)
           || (extension.size() == 4 && equalsNoCase(extension.substr(0, 2), ".T") && extension[2] >= '0'
               && extension[2] <= '9' && extension[3] >= '0' && extension[3] <= '9');
}

// The number of a partial file's name of any slot, or -1.
int partialNumberOf(std::string_view name, std::string_view prefix) {
    std::size_t numberEnd = prefix.size() + 4;
    // The extension is taken from the name itself, so every slot's partial files match:
    // "N0001.T03" gives 1 for prefix "N", and "N0001.TXY" gives -1.
    if (name.size() != numberEnd + AnyPartialExtension.size() || !isPartialExtension(name.substr(numberEnd)))
        return -1;
    return numberOf(name, prefix, name.substr(numberEnd));
}

// Under fileOpenMutex. A rename never replaces an existing file; should something have taken the
// name meanwhile, the file moves on to the next free number. Returns the name it got, or empty.
std::string renameIntoPlace(AgentState& agent, SpoolStorage& storage, const std::string& partialName,
                            const std::string& directory, const std::string& prefix, int firstNumber,
                            const std::string& extension, SpoolNumbers* numbers) {
    platform::MutexHold hold(agent.fileOpenMutex);
    std::unique_ptr<SpoolNumbers> ownNumbers;
    for (int number = firstNumber; number < SpoolNumberCount;) {
        std::string name = numberedName(directory, prefix, number, extension);
        if (storage.rename(partialName, name))
            return name;
        // A failed rename counts as a clash only when both names exist; if the partial file is
        // gone or the final name is free, another number would not help.
        if (!storage.exists(partialName) || !storage.exists(name))
            break;
        if (numbers == nullptr) {
            ownNumbers = std::make_unique<SpoolNumbers>(directory, prefix, extension);
            numbers = ownNumbers.get();
        }
        // The clashing number is marked taken and the next free one is reserved before the next
        // try; when none is left, lowestFree returns SpoolNumberCount, take ignores it, and the
        // loop ends with an empty name.
        numbers->take(number);
        number = numbers->lowestFree();
        numbers->take(number);
    }
    return {};
}

}  // namespace

SpoolNumbers::SpoolNumbers(std::string_view directory, std::string_view prefix, std::string_view extension)
    : directory_(directory), prefix_(prefix), extension_(extension) {}

void SpoolNumbers::load() {
    // The table is loaded once; numbers freed later by another program stay marked taken, so
    // lowestFree_ only ever moves up.
    loaded_ = true;
    taken_.assign(SpoolNumberCount, false);
    // Another writer's partial files hold their numbers too.
    for (const std::string& name : platform::listDirectory(directory_, prefix_ + "????" + extension_)) {
        int number = numberOf(name, prefix_, extension_);
        if (number >= 0)
            taken_[static_cast<std::size_t>(number)] = true;
    }
    std::string partialPattern = prefix_ + "????" + std::string(AnyPartialExtension);
    for (const std::string& name : platform::listDirectory(directory_, partialPattern)) {
        int number = partialNumberOf(name, prefix_);
        if (number >= 0)
            taken_[static_cast<std::size_t>(number)] = true;
    }
    while (lowestFree_ < SpoolNumberCount && taken_[static_cast<std::size_t>(lowestFree_)])
        ++lowestFree_;
}

int SpoolNumbers::lowestFree() {
    if (!loaded_)
        load();
    return lowestFree_;
}

void SpoolNumbers::take(int number) {
    if (!loaded_)
        load();
    if (number < 0 || number >= SpoolNumberCount)
        return;
    // With 0, 1 and 3 taken, lowestFree_ is 2; take(2) moves it past 3 to 4. An out-of-range
    // number still triggers the load but changes nothing.
    taken_[static_cast<std::size_t>(number)] = true;
    while (lowestFree_ < SpoolNumberCount && taken_[static_cast<std::size_t>(lowestFree_)])
        ++lowestFree_;
}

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

void SpoolFile::write(std::string_view bytes) {
    buffer_ += bytes;
    if (buffer_.size() >= WriteChunk)
        flushBuffer();
}

bool SpoolFile::flushBuffer() {
    // After the first failed write, later buffers are dropped unwritten, yet still cleared so
    // memory stays bounded; the failure surfaces in finishSpoolFile or closeSpoolFile.
    if (!buffer_.empty() && !writeFailed_ && !storage_->write(file_, buffer_))
        writeFailed_ = true;
    buffer_.clear();
    return !writeFailed_;
}

SpoolFile createSpoolFile(AgentState& agent, std::string_view directory, std::string_view prefix,
                          std::string_view extension, int slot, SpoolNumbers* numbers) {
    SpoolFile spoolFile;
    // Directory, prefix and extension are kept so that a later rename can move the file to another
    // number.
    spoolFile.directory_ = directory;
    spoolFile.prefix_ = prefix;
    spoolFile.extension_ = extension;
    spoolFile.storage_ = agent.spoolStorage;
    platform::MutexHold hold(agent.fileOpenMutex);
    std::unique_ptr<SpoolNumbers> ownNumbers;
    if (numbers == nullptr) {
        // A SpoolNumbers made here dies with this call, so the file keeps only a caller's one; a
        // clashing rename then lists the directory itself.
        ownNumbers = std::make_unique<SpoolNumbers>(directory, prefix, extension);
        numbers = ownNumbers.get();
    }
    // A partial name that exists although the listing did not show it belongs to another writer:
    // the next number is tried.
    for (int number = numbers->lowestFree(); number < SpoolNumberCount; number = numbers->lowestFree()) {
        // The number is reserved before the create, so the next lowestFree call moves on whether
        // the create succeeds or not.
        numbers->take(number);
        spoolFile.number_ = number;
        spoolFile.name_ = numberedName(directory, prefix, number, extension);
        spoolFile.partialName_ = numberedName(directory, prefix, number, partialExtension(slot));
        int errorCode = 0;
        spoolFile.file_ = agent.spoolStorage->createNew(spoolFile.partialName_, &errorCode);
        if (spoolFile.file_.isOpen()) {
            logLine(agent, "Creating Spoolfile: " + spoolFile.name_, slot, LogKind::Debug);
            spoolFile.numbers_ = ownNumbers ? nullptr : numbers;
            return spoolFile;
        }
        // A partial name that already exists means another writer holds the number, and the next
        // one is tried; any other failure ends the search.
        if (!agent.spoolStorage->exists(spoolFile.partialName_))
            break;
    }
    if (spoolFile.name_.empty())
        spoolFile.name_ = numberedName(directory, prefix, SpoolNumberCount - 1, extension);
    logLine(agent, "Error Spoolfile: " + spoolFile.name_, slot, LogKind::Warning);
    return spoolFile;
}

int finishSpoolFile(AgentState& agent, SpoolFile& spoolFile, int slot, std::vector<std::string>* unflushedFiles) {
    if (!spoolFile.isOpen())
        return 0;
    SpoolStorage& storage = *spoolFile.storage_;
    bool written = spoolFile.flushBuffer();
    spoolFile.file_.close();
    // Only a complete file may carry its final name: the host may import it at once. A single file
    // goes to disk before it is renamed; a batch is flushed by its writer (see the header).
    if (written && unflushedFiles == nullptr)
        written = storage.flushToDisk({spoolFile.partialName_});
    if (written) {
        std::string name = renameIntoPlace(agent, storage, spoolFile.partialName_, spoolFile.directory_,
                                           spoolFile.prefix_, spoolFile.number_, spoolFile.extension_,
                                           spoolFile.numbers_);
        // The rename may have landed on a later number, so name_ is updated and that name is the
        // one reported to the batch.
        if (!name.empty()) {
            spoolFile.name_ = name;
            if (unflushedFiles != nullptr)
                unflushedFiles->push_back(name);
            return 1;
        }
    }
    logLine(agent, "Error Spoolfile: " + spoolFile.name_, slot, LogKind::Warning);
    // Reached on a failed write, flush or rename; in each case the file is still under its partial
    // name.
    storage.remove(spoolFile.partialName_);
    return 0;
}

int closeSpoolFile(AgentState& agent, SpoolFile& spoolFile, int slot, std::vector<PartialSpoolFile>& uncommitted) {
    if (!spoolFile.isOpen())
        return 0;
    bool written = spoolFile.flushBuffer();
    spoolFile.file_.close();
    if (!written) {
        logLine(agent, "Error Spoolfile: " + spoolFile.name_, slot, LogKind::Warning);
        spoolFile.storage_->remove(spoolFile.partialName_);
        return 0;
    }
    // No flush to disk and no rename here: the pair of names waits for the commit, which makes the
    // batch durable and then places each file.
    uncommitted.push_back({spoolFile.partialName_, spoolFile.name_});
    return 1;
}

std::string placeSpoolFile(AgentState& agent, const PartialSpoolFile& file, SpoolNumbers* numbers) {
    // "<directory><prefix>dddd<extension>", the extension from the last ".".
    std::size_t nameStart = file.finalName.find_last_of("\\/");
    nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
    std::size_t dot = file.finalName.rfind('.');
    // For "S\M0012.MSG": nameStart is 2 and dot is 7, giving prefix "M" (what comes before the
    // four digits), extension ".MSG" and, through numberOf, number 12; fewer than four characters
    // before the dot gives an empty result.
    if (dot == std::string::npos || dot < nameStart + 4)
        return {};
    std::string directory = file.finalName.substr(0, nameStart);
    std::string prefix = file.finalName.substr(nameStart, dot - 4 - nameStart);
    std::string extension = file.finalName.substr(dot);
    int number = numberOf(file.finalName.substr(nameStart), prefix, extension);
    if (number < 0)
        return {};
    return renameIntoPlace(agent, *agent.spoolStorage, file.partialName, directory, prefix, number, extension, numbers);
}

std::string partialExtension(int slot) {
    if (slot < FirstNewsSlot)
        return std::string(SharedPartialExtension);
    // News slot 3, for instance, gives ".T03", so each news worker can tell its own partial files
    // from another's in a shared directory.
    return ".T" + zeroPadded(slot, 2);
}

bool isPartialSpoolName(std::string_view name, std::string_view prefix) {
    return partialNumberOf(name, prefix) >= 0;
}

bool isPartialSpoolName(std::string_view name, std::string_view prefix, int slot) {
    // Only this slot's exact extension matches, unlike the overload above.
    return numberOf(name, prefix, partialExtension(slot)) >= 0;
}

void discardSpoolFile(SpoolFile& spoolFile) {
    // The buffer is always dropped; a file already finished or closed is no longer open, so
    // neither this nor the destructor removes it.
    spoolFile.buffer_.clear();
    if (spoolFile.isOpen()) {
        spoolFile.file_.close();
        spoolFile.storage_->remove(spoolFile.partialName_);
    }
}
