// What the server accepted of one batch file, kept durable beside it, so that no message the
// server took is ever sent again, whatever ends the run.
//
// The note ("M0001.SNT" beside "M0001.OUT", a name neither the host nor the incoming spool uses)
// holds the file's size, then the ordinal of each accepted message (1 for the first), each line
// flushed to disk before the session sends or judges anything more. The window left is the time
// between the server's reply arriving and that flush (one short write and a flush of the note and
// its directory): a run that ends inside it sends the message again. The last message of a file
// whose messages were all accepted is not noted: the file is removed right after its reply, as a
// single-message file is, and that removal and the flush of its directory are the window.
//
// A file done with messages not accepted (refused, or the connection lost) is rewritten whole
// through a partial name ("M0001.OUP") without the accepted ones and put in place of the old one;
// the note goes last. The size in the note tells a note that belongs to the file as it is from
// one left over after the rewrite took its place (a rewrite always drops a message).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/AgentState.h"
#include "platform/Platform.h"

class BatchProgress {
public:
    BatchProgress(AgentState& agent, std::string directory, std::string name);

    // Removes what an earlier run's bookkeeping left without its batch file (this program's own
    // partial files and notes) in a spool directory (with its trailing separator).
    static void clearLeftovers(AgentState& agent, const std::string& directory);

    // What became of the file when an earlier run's bookkeeping was finished.
    enum class EarlierRun {
        Settled,   // the file holds only what still has to go (often nothing was left to do)
        AllSent,   // every message had gone: the file is removed
        Failed,    // the file could not be settled (logged): it waits for a later run
    };
    // Finishes what an earlier run left of this file's bookkeeping: the messages its note lists
    // are taken out of the file (one log line each).
    EarlierRun settleEarlierRun();

    // Notes the message as accepted; false when the note could not be made durable (logged). The
    // last message of a file whose every message was accepted needs no note: the file is removed
    // at once, as a single-message file is.
    bool accepted(int ordinal);
    bool anyAccepted() const { return !accepted_.empty(); }

    // Every message went out: the note follows the removed file.
    void removeNote();
    // Some messages were not accepted: the file keeps only those. False when that failed (logged).
    bool keepOnlyUnsent();

private:
    std::string path(const char* extension) const;
    // Returns the number of messages kept, or -1 when it failed (logged).
    int rewriteWithout(const std::vector<int>& sentOrdinals);

    AgentState* agent_;
    std::string directory_;
    std::string name_;
    platform::File note_;
    std::int64_t fileBytes_ = -1;   // the size noted, read when the note is created
    std::vector<int> accepted_;
};
