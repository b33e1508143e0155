// The write-ahead journal of what comes in: what a worker fetched is in the host's spool exactly
// once, and known to the bases that keep it from being fetched again, whenever the program is
// killed or the machine loses what it had not yet written to disk. The journal files are the
// agent's own ("E-MAIL.JNL", "E-NEWS.JNL" in the program directory); the host never reads them.
//
// A worker closes its spool files under their partial names (closeSpoolFile) and enters its base
// entries in memory; before anything relies on them (DELE carried out at QUIT, a group's pointer
// moved on) it commits the batch in this order:
//   1. the partial files are made durable (one flush for the batch);
//   2. one journal batch naming each partial file with its final name, the base entries and a
//      closing line is appended and made durable;
//   3. the partial files are renamed into place, and the names made durable.
// A crash before 2 is complete leaves partial files no complete batch names: they are removed at
// the next start, the bases never heard of their messages, and the server still has them, so they
// are fetched once more. A crash after 2 leaves a complete batch: at the start its renames are
// finished and its entries entered into the bases, so its messages are in the spool once and
// known. A batch without its closing line counts as never written.
#pragma once

#include <string>
#include <vector>

#include "spool/SpoolFile.h"

struct AgentState;

enum class JournalBase : char {
    MailDupebase = 'D',
    UidlBase = 'U',
    PendingDeletion = 'P',   // a message in the spool whose server has not yet deleted it
    NewsDupebase = 'N',
};

struct JournalEntry {
    JournalBase base;
    std::string key;
    bool operator==(const JournalEntry&) const = default;
};

// A file of the host's that the batch rewrites whole (a subscribed-groups file whose pointers pass
// the batch's articles): written under its partial name (core/WholeFile.h) with the spool files,
// journaled with them, and renamed over the file with them.
struct WholeFileReplacement {
    std::string hostPath;
    std::string content;
};

enum class CommitOutcome {
    Committed,    // everything durable, every file under its final name
    NotDurable,   // the files or the journal could not be made durable, or a file not placed:
                  // nothing may rely on the batch (the server must keep its messages)
};

std::string mailJournalPath(const AgentState& agent);
std::string newsJournalPath(const AgentState& agent);

// Steps 1 to 3 for a worker's batch, through agent.spoolStorage; files is emptied. A batch that
// could not be made durable is placed all the same (a message fetched twice is better than one
// lost), but its replacements are not made. numbers: the writer's view of the spool directory, or
// none. Nothing to commit: no I/O.
CommitOutcome commitIncoming(AgentState& agent, const std::string& journalPath, std::vector<PartialSpoolFile>& files,
                             const std::vector<JournalEntry>& entries, SpoolNumbers* numbers,
                             const std::vector<WholeFileReplacement>& replacements = {});

// At the start, before any worker: finishes the renames of every complete batch (a partial file
// that is gone was placed already, and perhaps imported) and makes them durable. Returns the
// entries of the complete batches in their order; the journal itself is left as it is.
std::vector<JournalEntry> recoverIncoming(AgentState& agent, const std::string& journalPath);

// Main thread, mail bases loaded, before any worker: the mail journal recovered, its entries
// entered into the mail bases (each once) and into agent.mailDeletionsPending, the bases saved,
// and the journal rewritten to hold only the pending deletions.
void recoverMailJournal(AgentState& agent);
// Main thread, after the workers, the mail bases saved: the journal rewritten to hold only the
// pending deletions left (removed when there are none).
void compactMailJournal(AgentState& agent);

// The same for the news journal and the news dupebase (saved as saveNewsDupebase saves it); the
// journal goes once the dupebase is saved.
void recoverNewsJournal(AgentState& agent);
void removeNewsJournal(AgentState& agent);

// After the journals were recovered: removes the partial files ("M0000.TMP", "N0000.T03") that no
// committed batch names from a spool directory (which ends with "\"); they hold messages whose
// fetch never completed. The main thread, before any worker starts, removes them whichever slot
// wrote them; a news worker at its start only those of its own slot, as other news workers may
// be writing into the same directory.
void removeUncommittedPartialFiles(AgentState& agent, const std::string& spoolDirectory, std::string_view prefix);
void removeUncommittedPartialFiles(AgentState& agent, const std::string& spoolDirectory, std::string_view prefix,
                                   int slot);
