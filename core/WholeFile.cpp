/*
 * Rewrites a host file whole. The new content goes under a partial name, is flushed to disk and is
 * then renamed over the original; when the rename fails, the content is written over the original
 * in place through the shared opening. writeWholeFile does this for content held in memory.
 * WholeFileWriter takes content in pieces, buffered up to 64 KiB, through the spool storage, and
 * its caller calls makeDurable before replace. Opening and renaming hold agent.fileOpenMutex;
 * writing and flushing do not. A partial file is removed when a step fails, on discard, and on
 * destruction unless replace put it in place.
 */
#include "core/WholeFile.h"

#include "core/AgentState.h"
#include "core/HostInstallation.h"
#include "core/SpoolStorage.h"

std::string partialPathOf(std::string_view hostPath) {
    std::size_t nameStart = hostPath.find_last_of("\\/");
    nameStart = nameStart == std::string_view::npos ? 0 : nameStart + 1;
    // The search starts at the name, so a dot in a directory is passed over: "dir.x/NAME" becomes
    // "dir.x/NAME.~", "A." becomes "A.~", and "A.B.C" becomes "A.~.C".
    std::size_t dot = hostPath.find('.', nameStart);
    std::string partial(hostPath);
    if (dot == std::string_view::npos || dot + 1 == hostPath.size())
        return std::string(hostPath.substr(0, dot)) + ".~";
    partial[dot + 1] = '~';
    return partial;
}

namespace {

constexpr std::size_t WriteChunk = 64 * 1024;

// Only the open and the rename hold the mutex. Any failure after the open removes the partial file
// and returns false, which sends writeWholeFile to its in-place path.
bool replaceWhole(AgentState& agent, std::string_view hostPath, std::string_view content) {
    std::string partial = partialPathOf(hostPath);
    platform::File file;
    {
        platform::MutexHold hold(agent.fileOpenMutex);
        file = platform::File::open(partial, platform::File::Mode::Write);
    }
    if (!file.isOpen())
        return false;
    bool written = file.write(content) && file.flushToDisk();
    file.close();
    if (written) {
        platform::MutexHold hold(agent.fileOpenMutex);
        written = platform::replaceFile(partial, hostPath);
    }
    if (!written) {
        platform::removeFile(partial);
        return false;
    }
    // The new name durable too, before anything that relies on the content (a journal removed).
    platform::flushNameToDisk(hostPath);
    return true;
}

}  // namespace

bool writeWholeFile(AgentState& agent, std::string_view hostPath, std::string_view content, int slot) {
    if (replaceWhole(agent, hostPath, content))
        return true;
    platform::File file = openShared(agent, hostPath, slot);
    if (!file.isOpen())
        return false;
    // Writing from 0 and truncating at the end of the new content means a shorter content leaves
    // no tail of the old one.
    bool written = file.seek(0) && file.write(content) && file.truncateHere() && file.flushToDisk();
    file.close();
    return written;
}

WholeFileWriter::WholeFileWriter(AgentState& agent, std::string hostPath, int slot)
    : agent_(agent), storage_(*agent.spoolStorage), hostPath_(std::move(hostPath)),
      partialPath_(partialPathOf(hostPath_)), slot_(slot) {
    platform::MutexHold hold(agent_.fileOpenMutex);
    // A partial file a crash left is ours to drop.
    if (storage_.exists(partialPath_))
        storage_.remove(partialPath_);
    file_ = storage_.createNew(partialPath_, nullptr);
    // When createNew fails, flushBuffer later returns false, so makeDurable reports the failure.
    partialExists_ = file_.isOpen();
}

WholeFileWriter::~WholeFileWriter() {
    discard();
}

void WholeFileWriter::write(std::string_view bytes) {
    buffer_ += bytes;
    if (buffer_.size() >= WriteChunk)
        flushBuffer();
}

bool WholeFileWriter::flushBuffer() {
    // After one failed write, later buffers are dropped unwritten. A closed file counts as a
    // failed write only when there is something to write.
    if (!buffer_.empty() && !writeFailed_ && (!file_.isOpen() || !storage_.write(file_, buffer_)))
        writeFailed_ = true;
    buffer_.clear();
    return !writeFailed_ && file_.isOpen();
}

bool WholeFileWriter::makeDurable() {
    bool written = flushBuffer();
    file_.close();
    // The file is closed either way. flushToDisk is asked for only when every write succeeded.
    return written && storage_.flushToDisk({partialPath_});
}

bool WholeFileWriter::replace() {
    bool replaced;
    {
        platform::MutexHold hold(agent_.fileOpenMutex);
        replaced = storage_.replace(partialPath_, hostPath_);
    }
    if (replaced) {
        partialExists_ = false;
        // The content went to disk under the partial name: only the new name remains.
        storage_.flushNames({hostPath_});
        return true;
    }
    // The rename failed: the partial file is copied over the host's file, and discard removes it
    // whatever the copy's result.
    bool copied = copyOverInPlace();
    discard();
    return copied;
}

// Every write through the storage, as the partial file's were.
bool WholeFileWriter::copyOverInPlace() {
    platform::File source;
    {
        platform::MutexHold hold(agent_.fileOpenMutex);
        source = platform::File::open(partialPath_, platform::File::Mode::Read);
    }
    platform::File target = openShared(agent_, hostPath_, slot_);
    // Writing starts at 0, and truncateHere below cuts off whatever the old content had beyond the
    // new end.
    if (!source.isOpen() || !target.isOpen() || !target.seek(0))
        return false;
    std::string chunk(WriteChunk, '\0');
    std::int64_t copied = 0;
    for (std::size_t got = source.read(chunk.data(), chunk.size()); got > 0;
         got = source.read(chunk.data(), chunk.size())) {
        if (!storage_.write(target, std::string_view(chunk.data(), got)))
            return false;
        copied += static_cast<std::int64_t>(got);
    }
    // A read that broke off must not cut the file short.
    return copied == source.size() && target.truncateHere() && target.flushToDisk();
}

void WholeFileWriter::discard() {
    buffer_.clear();
    file_.close();
    if (partialExists_)
        storage_.remove(partialPath_);
    partialExists_ = false;
}
