/*
 * Keeps incoming spool files and base entries recoverable across a crash through a write-ahead
 * journal. commitIncoming writes replacement contents to partial files, flushes all partial files,
 * appends one batch of records to the journal durably, and only then moves files to their final
 * names and flushes those names. At the next start, recoverMailJournal or recoverNewsJournal
 * replays the complete batches through recoverIncoming, merges the journaled keys into the bases,
 * saves the bases, and then drops the journal (mail keeps only its pending deletions).
 * removeUncommittedPartialFiles clears partial files whose batch never reached the journal.
 */
#include "spool/IncomingJournal.h"

#include <functional>
#include <string_view>

#include "core/AgentState.h"
#include "core/Log.h"
#include "core/MailBases.h"
#include "core/NewsDupebase.h"
#include "core/WholeFile.h"

namespace {

// One record a line: "F <partial> <final>", "E <base letter> <key>", and "C" closing the batch;
// fields are separated by TAB, and a key is the rest of its line (keys hold no LF).
constexpr char FileRecord = 'F';
// A replacement record holds the partial path and the host file it replaces, in the same
// TAB-separated form as a file record.
constexpr char ReplacementRecord = 'W';
constexpr char EntryRecord = 'E';
constexpr char BatchEnd = 'C';
// A journal is our own file of a few records per message; anything larger is not one.
constexpr std::size_t LargestJournal = 256 * 1024 * 1024;

// Each entry becomes "E", TAB, the base's value as one char, TAB, the key, LF.
std::string entryRecords(const std::vector<JournalEntry>& entries) {
    std::string records;
    for (const JournalEntry& entry : entries) {
        records += EntryRecord;
        records += '\t';
        records += static_cast<char>(entry.base);
        records += '\t';
        records += entry.key;
        records += '\n';
    }
    return records;
}

// Builds one batch: all file records, then replacement records, then entry records, then a lone
// "C" line. Only that closing line makes readBatches count the batch, so a batch torn before it is
// ignored at recovery. Example: one file and one entry give three lines, F, E and C.
std::string batchRecords(const std::vector<PartialSpoolFile>& files, const std::vector<JournalEntry>& entries,
                         const std::vector<WholeFileReplacement>& replacements = {}) {
    std::string records;
    for (const PartialSpoolFile& file : files)
        records += std::string(1, FileRecord) + '\t' + file.partialName + '\t' + file.finalName + '\n';
    for (const WholeFileReplacement& replacement : replacements)
        records += std::string(1, ReplacementRecord) + '\t' + partialPathOf(replacement.hostPath) + '\t'
                   + replacement.hostPath + '\n';
    records += entryRecords(entries);
    records += BatchEnd;
    records += '\n';
    return records;
}

// Replacements reuse PartialSpoolFile: partialName holds the partial path and finalName the host
// path it replaces.
struct JournalBatch {
    std::vector<PartialSpoolFile> files;
    std::vector<PartialSpoolFile> replacements;   // partial name, and the file it replaces
    std::vector<JournalEntry> entries;
};

// The complete batches, in order; a torn or foreign line ends the reading.
std::vector<JournalBatch> readBatches(std::string_view text) {
    std::vector<JournalBatch> batches;
    JournalBatch batch;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        // A last line without its LF counts as torn; records gathered for a batch without its "C"
        // line are dropped too, since only that line pushes a batch.
        if (end == std::string_view::npos)
            break;
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (line.size() == 1 && line[0] == BatchEnd) {
            batches.push_back(std::move(batch));
            batch = JournalBatch();
            continue;
        }
        // A record needs its letter, a TAB and at least one more char; anything else stops the
        // reading but keeps the batches already complete.
        if (line.size() < 3 || line[1] != '\t')
            break;
        std::string_view rest = line.substr(2);
        if (line[0] == FileRecord || line[0] == ReplacementRecord) {
            // The split is at the first TAB after the letter, so the partial name holds no TAB
            // while the final name takes the rest of the line. Example: "F", TAB, "X", TAB, "Y"
            // gives partial X and final Y.
            std::size_t tab = rest.find('\t');
            if (tab == std::string_view::npos)
                break;
            PartialSpoolFile file{std::string(rest.substr(0, tab)), std::string(rest.substr(tab + 1))};
            (line[0] == FileRecord ? batch.files : batch.replacements).push_back(std::move(file));
        } else if (line[0] == EntryRecord && rest.size() >= 2 && rest[1] == '\t') {
            batch.entries.push_back({static_cast<JournalBase>(rest[0]), std::string(rest.substr(2))});
        } else {
            break;
        }
    }
    return batches;
}

// Keeps only names the storage still reports, so flushNames is asked only about files that are
// present.
std::vector<std::string> existing(SpoolStorage& storage, const std::vector<std::string>& names) {
    std::vector<std::string> found;
    for (const std::string& name : names) {
        // A file the host has imported meanwhile is the host's now.
        if (storage.exists(name))
            found.push_back(name);
    }
    return found;
}

// Adds key + CR LF to a base text that does not hold it yet.
void enterOnce(std::string& base, const std::string& key) {
    // A plain substring search over the whole base text decides whether the key is present.
    if (base.find(key) == std::string::npos)
        base += key + "\r\n";
}

// Replaces the whole mail journal with a single batch of pending deletions, dropping every earlier
// batch; with no deletions pending the journal is removed.
void writePendingDeletions(AgentState& agent) {
    std::string path = mailJournalPath(agent);
    if (agent.mailDeletionsPending.empty()) {
        platform::removeFile(path);
        return;
    }
    std::vector<JournalEntry> entries;
    for (const std::string& key : agent.mailDeletionsPending)
        entries.push_back({JournalBase::PendingDeletion, key});
    writeWholeFile(agent, path, batchRecords({}, entries), NoSlot);
}

}  // namespace

// programDir is joined directly with the file name, so it must end with a separator.
std::string mailJournalPath(const AgentState& agent) {
    return agent.programDir + "E-MAIL.JNL";
}

std::string newsJournalPath(const AgentState& agent) {
    return agent.programDir + "E-NEWS.JNL";
}

// A replacement's partial file, complete and closed, through the storage. A partial file a crash
// left is ours to drop.
bool writeReplacement(SpoolStorage& storage, const WholeFileReplacement& replacement) {
    // Clearing any old partial file first lets createNew start from an empty file.
    std::string partial = partialPathOf(replacement.hostPath);
    if (storage.exists(partial))
        storage.remove(partial);
    platform::File file = storage.createNew(partial, nullptr);
    if (!file.isOpen())
        return false;
    bool written = storage.write(file, replacement.content);
    file.close();
    return written;
}

CommitOutcome commitIncoming(AgentState& agent, const std::string& journalPath, std::vector<PartialSpoolFile>& files,
                             const std::vector<JournalEntry>& entries, SpoolNumbers* numbers,
                             const std::vector<WholeFileReplacement>& replacements) {
    // With nothing to commit, no journal record is written and the call counts as committed.
    if (files.empty() && entries.empty() && replacements.empty())
        return CommitOutcome::Committed;
    SpoolStorage& storage = *agent.spoolStorage;
    bool durable = true;
    std::vector<std::string> partialNames;
    for (const PartialSpoolFile& file : files)
        partialNames.push_back(file.partialName);
    for (const WholeFileReplacement& replacement : replacements) {
        // The && short-circuits: after one failed replacement, later ones are not written, yet all
        // their partial names still go to the flush.
        durable = durable && writeReplacement(storage, replacement);
        partialNames.push_back(partialPathOf(replacement.hostPath));
    }
    // The contents reach disk under their partial names before the journal names them, so a
    // journaled batch never points at a partial file without content.
    durable = durable && storage.flushToDisk(partialNames);
    if (durable) {
        // Workers of several news configurations share a journal.
        platform::MutexHold hold(agent.fileOpenMutex);
        durable = storage.appendDurably(journalPath, batchRecords(files, entries, replacements));
    }
    // journaled remembers whether the batch reached the journal; durable is cleared again by any
    // later step that fails.
    bool journaled = durable;

    std::vector<std::string> placed;
    for (const PartialSpoolFile& file : files) {
        // An empty name means the file could not be placed under a final name.
        std::string name = placeSpoolFile(agent, file, numbers);
        if (name.empty()) {
            // The partial file stays: it holds the message, and the journal names it.
            logLine(agent, "Error Spoolfile: " + file.finalName, NoSlot, LogKind::Warning);
            // A failed placement also holds back every replacement below, which then waits for
            // recovery if journaled.
            durable = false;
        } else {
            placed.push_back(std::move(name));
        }
    }
    // The caller's list is emptied whatever the outcome.
    files.clear();
    placed = existing(storage, placed);
    for (const WholeFileReplacement& replacement : replacements) {
        std::string partial = partialPathOf(replacement.hostPath);
        if (!durable) {
            // A journaled replacement is made at the next start, with the files it goes with.
            if (!journaled)
                storage.remove(partial);
            continue;
        }
        platform::MutexHold hold(agent.fileOpenMutex);
        if (storage.replace(partial, replacement.hostPath))
            placed.push_back(replacement.hostPath);
        else
            durable = false;
    }
    // The contents went to disk under the partial names: only the new names remain.
    if (durable && !placed.empty() && !storage.flushNames(placed))
        durable = false;
    // NotDurable covers any failed step; if the batch was journaled, the next start completes it
    // through recovery.
    return durable ? CommitOutcome::Committed : CommitOutcome::NotDurable;
}

std::vector<JournalEntry> recoverIncoming(AgentState& agent, const std::string& journalPath) {
    std::string text;
    // Reads at most LargestJournal bytes; a journal that cannot be read yields no entries and
    // places nothing.
    if (!platform::readFilePrefix(journalPath, LargestJournal, text))
        return {};
    std::vector<JournalEntry> entries;
    std::vector<std::string> placed;
    for (JournalBatch& batch : readBatches(text)) {
        for (const PartialSpoolFile& file : batch.files) {
            // A partial file that is gone was already placed before the crash, so it is passed
            // over.
            if (!agent.spoolStorage->exists(file.partialName))
                continue;
            std::string name = placeSpoolFile(agent, file, nullptr);
            if (name.empty())
                logLine(agent, "Error Spoolfile: " + file.finalName, NoSlot, LogKind::Warning);
            else
                placed.push_back(std::move(name));
        }
        for (const PartialSpoolFile& replacement : batch.replacements) {
            if (agent.spoolStorage->exists(replacement.partialName)
                && agent.spoolStorage->replace(replacement.partialName, replacement.finalName))
                placed.push_back(replacement.finalName);
        }
        // Entries of all complete batches are joined in journal order, duplicates included; the
        // callers' merge skips keys already held.
        entries.insert(entries.end(), batch.entries.begin(), batch.entries.end());
    }
    placed = existing(*agent.spoolStorage, placed);
    // The names are flushed once, after every batch has been replayed; the flush result is not
    // checked here.
    if (!placed.empty())
        agent.spoolStorage->flushNames(placed);
    return entries;
}

void recoverMailJournal(AgentState& agent) {
    std::string path = mailJournalPath(agent);
    if (!platform::fileExists(path))
        return;
    // Mail entries go to the dupebase, the UIDL base or the pending deletions; news entries in
    // this journal are ignored.
    for (const JournalEntry& entry : recoverIncoming(agent, path)) {
        switch (entry.base) {
        case JournalBase::MailDupebase: enterOnce(agent.mailDupebase, entry.key); break;
        case JournalBase::UidlBase: enterOnce(agent.uidlBase, entry.key); break;
        case JournalBase::PendingDeletion: agent.mailDeletionsPending.insert(entry.key); break;
        case JournalBase::NewsDupebase: break;
        }
    }
    // The journal goes only once the bases hold its entries on disk.
    if (saveMailDupebase(agent) == 1 && saveUidlBase(agent) == 1)
        writePendingDeletions(agent);
}

// Rewrites the journal down to the pending deletions whenever a journal exists or deletions are
// pending.
void compactMailJournal(AgentState& agent) {
    if (platform::fileExists(mailJournalPath(agent)) || !agent.mailDeletionsPending.empty())
        writePendingDeletions(agent);
}

void recoverNewsJournal(AgentState& agent) {
    std::string path = newsJournalPath(agent);
    if (!platform::fileExists(path))
        return;
    // Only news dupebase entries count, and only those not yet held are appended.
    for (const JournalEntry& entry : recoverIncoming(agent, path)) {
        if (entry.base == JournalBase::NewsDupebase && !agent.news.dupebase.contains(entry.key))
            agent.news.dupebase.append(entry.key);
    }
    // The journal is removed only after the news dupebase was saved; otherwise it stays for the
    // next start.
    if (saveNewsDupebase(agent) == 1)
        platform::removeFile(path);
}

void removeNewsJournal(AgentState& agent) {
    platform::removeFile(newsJournalPath(agent));
}

namespace {

// Each name the pattern lists is removed only if isPartial confirms it, and each removal happens
// under fileOpenMutex.
void removePartialFiles(AgentState& agent, const std::string& spoolDirectory, const std::string& pattern,
                        const std::function<bool(std::string_view name)>& isPartial) {
    for (const std::string& name : platform::listDirectory(spoolDirectory, pattern)) {
        if (!isPartial(name))
            continue;
        platform::MutexHold hold(agent.fileOpenMutex);
        platform::removeFile(spoolDirectory + name);
    }
}

}  // namespace

void removeUncommittedPartialFiles(AgentState& agent, const std::string& spoolDirectory, std::string_view prefix) {
    // The pattern matches partial names of any slot: the prefix, four characters, and an extension
    // beginning with ".T".
    removePartialFiles(agent, spoolDirectory, std::string(prefix) + "????.T??",
                       [prefix](std::string_view name) { return isPartialSpoolName(name, prefix); });
}

void removeUncommittedPartialFiles(AgentState& agent, const std::string& spoolDirectory, std::string_view prefix,
                                   int slot) {
    // Only partial files carrying the extension of the given slot are matched.
    removePartialFiles(agent, spoolDirectory, std::string(prefix) + "????" + partialExtension(slot),
                       [prefix, slot](std::string_view name) { return isPartialSpoolName(name, prefix, slot); });
}
