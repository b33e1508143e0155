#include "smtp/BatchProgress.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "core/Log.h"
#include "core/SpoolStorage.h"
#include "platform/WildcardMatch.h"
#include "spool/SpoolLineReader.h"

namespace {

constexpr const char* BatchPattern = "M????.OUT";
constexpr const char* NoteExtension = ".SNT";
constexpr const char* PartialExtension = ".OUP";
// A note never holds more ordinals than its file holds messages; a damaged one is read no further.
constexpr std::size_t MaxNoteBytes = 1024 * 1024;

std::string withExtension(const std::string& name, const char* extension) {
    return name.substr(0, name.find('.')) + extension;
}

std::int64_t numberOf(std::string_view text) {
    std::int64_t value = -1;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() ? value : -1;
}

std::int64_t sizeOf(const std::string& path) {
    platform::File file = platform::File::open(path, platform::File::Mode::Read);
    return file.isOpen() ? file.size() : -1;
}

// The note's complete lines: a line cut short by a crash was never flushed, so it counts for
// nothing. Empty when there is no note.
std::vector<std::int64_t> noteLines(const std::string& path) {
    std::vector<std::int64_t> numbers;
    platform::File file = platform::File::open(path, platform::File::Mode::Read);
    if (!file.isOpen()) return numbers;
    std::string text(static_cast<std::size_t>(std::clamp<std::int64_t>(file.size(), 0, MaxNoteBytes)), '\0');
    text.resize(file.read(text.data(), text.size()));
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        numbers.push_back(numberOf(std::string_view(text).substr(start, end - start)));
        start = end + 1;
    }
    return numbers;
}

}  // namespace

BatchProgress::BatchProgress(AgentState& agent, std::string directory, std::string name)
    : agent_(&agent), directory_(std::move(directory)), name_(std::move(name)) {}

std::string BatchProgress::path(const char* extension) const {
    return directory_ + (extension ? withExtension(name_, extension) : name_);
}

void BatchProgress::clearLeftovers(AgentState& agent, const std::string& directory) {
    const std::string listed = directory.substr(0, directory.size() - 1);
    // No rewrite is under way when a session starts: a partial file is a crash's.
    for (const std::string& partial : platform::listDirectory(listed, std::string("M????") + PartialExtension))
        agent.spoolStorage->remove(directory + partial);
    // A note whose file was removed (every message sent) before the note was.
    for (const std::string& note : platform::listDirectory(listed, std::string("M????") + NoteExtension))
        if (!platform::fileExists(directory + withExtension(note, ".OUT"))) agent.spoolStorage->remove(directory + note);
}

BatchProgress::EarlierRun BatchProgress::settleEarlierRun() {
    // Only batch files get notes; a single-message file goes in one transaction.
    if (!platform::wildcardMatch(name_, BatchPattern)) return EarlierRun::Settled;
    const std::string notePath = path(NoteExtension);
    if (!agent_->spoolStorage->exists(notePath)) return EarlierRun::Settled;
    std::vector<std::int64_t> lines = noteLines(notePath);
    std::vector<int> sent;
    // A note of another size belongs to the file before its rewrite, which is in place already.
    if (!lines.empty() && lines.front() == sizeOf(path(nullptr))) {
        for (std::size_t i = 1; i < lines.size(); ++i)
            if (lines[i] > 0 && lines[i] <= INT32_MAX) sent.push_back(static_cast<int>(lines[i]));
    }
    std::sort(sent.begin(), sent.end());
    sent.erase(std::unique(sent.begin(), sent.end()), sent.end());
    for (int ordinal : sent)
        logLine(*agent_, "Already sent: message " + std::to_string(ordinal) + " of " + name_, SmtpSlot,
                LogKind::Info);
    const int kept = sent.empty() ? 1 : rewriteWithout(sent);
    if (kept < 0) return EarlierRun::Failed;
    if (!agent_->spoolStorage->remove(notePath)) {
        logLine(*agent_, "Error deleting " + withExtension(name_, NoteExtension), SmtpSlot, LogKind::Warning);
        return EarlierRun::Failed;
    }
    return kept == 0 ? EarlierRun::AllSent : EarlierRun::Settled;
}

bool BatchProgress::accepted(int ordinal) {
    accepted_.push_back(ordinal);
    SpoolStorage& storage = *agent_->spoolStorage;
    const std::string notePath = path(NoteExtension);
    // The window in which a run that ends sends the message again: from the reply to this flush.
    bool noted = true;
    if (!note_.isOpen()) {
        if (fileBytes_ < 0) fileBytes_ = sizeOf(path(nullptr));
        note_ = storage.createNew(notePath, nullptr);
        noted = note_.isOpen() && storage.write(note_, std::to_string(fileBytes_) + "\n");
    }
    noted = noted && storage.write(note_, std::to_string(ordinal) + "\n") && storage.flushToDisk({notePath});
    if (!noted) logLine(*agent_, "Error noting sent message " + std::to_string(ordinal) + " of " + name_, SmtpSlot,
                        LogKind::Warning);
    return noted;
}

void BatchProgress::removeNote() {
    if (!note_.isOpen()) return;
    note_.close();
    agent_->spoolStorage->remove(path(NoteExtension));
}

bool BatchProgress::keepOnlyUnsent() {
    if (accepted_.empty()) {
        removeNote();
        return true;
    }
    std::vector<int> sent = accepted_;
    std::sort(sent.begin(), sent.end());
    note_.close();
    if (rewriteWithout(sent) < 0) return false;
    // A note that stays over the rewritten file is stale (its size says so); removing it is tidiness.
    agent_->spoolStorage->remove(path(NoteExtension));
    return true;
}

// The file as it is, without the messages whose ordinals are given (sorted): written whole under
// the partial name, made durable, then put in its place, and that made durable before the note
// may go. With no message left the file is removed instead.
int BatchProgress::rewriteWithout(const std::vector<int>& sentOrdinals) {
    SpoolStorage& storage = *agent_->spoolStorage;
    const std::string filePath = path(nullptr);
    const std::string partialPath = path(PartialExtension);
    platform::File original = platform::File::open(filePath, platform::File::Mode::Read);
    SpoolLineReader reader(original);
    storage.remove(partialPath);
    platform::File partial = storage.createNew(partialPath, nullptr);
    bool written = original.isOpen() && partial.isOpen();
    int ordinal = 0;
    int kept = 0;
    bool end = false;
    std::string line = reader.readLine(end);   // "HELO ..."
    written = written && storage.write(partial, line + "\n");
    while (written && !end) {
        line = reader.readLine(end);
        if (line == "QUIT" || (line.empty() && end)) break;
        ++ordinal;
        const bool keep = !std::binary_search(sentOrdinals.begin(), sentOrdinals.end(), ordinal);
        kept += keep ? 1 : 0;
        // One message: its envelope and text, through its "." line.
        for (;;) {
            if (keep) written = written && storage.write(partial, line + "\n");
            if (line == "." || end) break;
            line = reader.readLine(end);
        }
    }
    written = written && !reader.failed() && storage.write(partial, "QUIT\n");
    partial.close();
    original.close();
    if (written && kept == 0) {
        storage.remove(partialPath);
        written = storage.remove(filePath);
    } else {
        written = written && storage.flushToDisk({partialPath}) && storage.replace(partialPath, filePath) &&
                  storage.flushToDisk({filePath});
    }
    if (!written) {
        storage.remove(partialPath);
        logLine(*agent_, "Error rewriting Spoolfile: " + name_, SmtpSlot, LogKind::Warning);
        return -1;
    }
    return kept;
}
