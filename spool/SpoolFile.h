// A new message file in a spool directory that the host imports from ("M0000.MSG" .. "M9999.MSG",
// or "N????.MSG" on the news side).
//
// The host may import a spool directory while the agent runs, so a message never appears under its
// final name before it is complete: it is written under a partial name (same number, the writer's
// partial extension, see partialExtension), closed, and only then renamed. A message that cannot be
// finished is removed again. Existing files are never overwritten: the rename refuses a name that
// exists, and the message then takes the next free number.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/SpoolStorage.h"
#include "platform/Platform.h"

struct AgentState;
struct PartialSpoolFile;

// The numbers taken in one spool directory: read from the directory at the first use, then kept up
// to date with the files its owner adds, so that a writer of many files does not search the
// directory for every one of them. Files another program removes meanwhile are not offered again.
// Used under fileOpenMutex only (createSpoolFile and finishSpoolFile take it).
class SpoolNumbers {
public:
    SpoolNumbers(std::string_view directory, std::string_view prefix, std::string_view extension);
    int lowestFree();   // SpoolNumberCount when all are taken
    void take(int number);

private:
    void load();

    std::string directory_, prefix_, extension_;
    bool loaded_ = false;
    std::vector<bool> taken_;
    int lowestFree_ = 0;
};

constexpr int SpoolNumberCount = 10000;

class SpoolFile {
public:
    SpoolFile() = default;
    SpoolFile(SpoolFile&&) noexcept = default;
    SpoolFile& operator=(SpoolFile&&) noexcept = default;
    ~SpoolFile();   // an unfinished file is discarded

    bool isOpen() const { return file_.isOpen(); }
    const std::string& name() const { return name_; }        // the name it gets when complete
    const std::string& partialName() const { return partialName_; }

    // Text followed by one LF. Buffered; a failed write is remembered and reported by finish.
    void writeLine(std::string_view text);
    // Bytes as they are: a line that arrives in pieces (the writer adds its LF), or a news record
    // whose lines carry their own LF.
    void write(std::string_view bytes);

private:
    friend SpoolFile createSpoolFile(AgentState&, std::string_view, std::string_view, std::string_view, int,
                                     SpoolNumbers*);
    friend int finishSpoolFile(AgentState&, SpoolFile&, int, std::vector<std::string>*);
    friend int closeSpoolFile(AgentState&, SpoolFile&, int, std::vector<PartialSpoolFile>&);
    friend void discardSpoolFile(SpoolFile&);
    bool flushBuffer();

    platform::File file_;
    SpoolStorage* storage_ = nullptr;   // the agent's, taken when the file is created
    std::string directory_, prefix_, extension_;
    int number_ = 0;
    SpoolNumbers* numbers_ = nullptr;
    std::string name_;
    std::string partialName_;
    std::string buffer_;
    bool writeFailed_ = false;
};

// Every step goes through agent.spoolStorage (core/SpoolStorage.h).
//
// Takes the lowest free number k (no "prefix k extension" and no partial file of that number) in
// directory (which ends with "\") under fileOpenMutex and opens the partial file. A writer of many
// files passes its SpoolNumbers for that directory; without one the directory is listed now. On
// failure the result is not open and "Error Spoolfile: " was logged.
SpoolFile createSpoolFile(AgentState& agent, std::string_view directory, std::string_view prefix,
                          std::string_view extension, int slot, SpoolNumbers* numbers = nullptr);

// Writes what is buffered, closes, and gives the file its final name (under fileOpenMutex; should
// that name have been taken meanwhile, the next free number). Returns 1, or 0 after logging
// "Error Spoolfile: " and removing the partial file.
//
// Without unflushedFiles the file is pushed to disk before it is renamed. A writer of many files
// passes unflushedFiles instead: the final name is appended there, and the writer makes the whole
// batch durable in one SpoolStorage::flushToDisk call before anything relies on it (one flush per
// file would cost more than the transfer itself).
int finishSpoolFile(AgentState& agent, SpoolFile& spoolFile, int slot,
                    std::vector<std::string>* unflushedFiles = nullptr);

// A complete file still under its partial name: the writer's commit (spool/IncomingJournal.h)
// gives it its final name once its journal entry is durable.
struct PartialSpoolFile {
    std::string partialName;
    std::string finalName;   // the name meant for it; the next free number should that be taken
    bool operator==(const PartialSpoolFile&) const = default;
};

// Writes what is buffered and closes, leaving the file under its partial name, and appends it to
// uncommitted. Returns 1, or 0 after logging "Error Spoolfile: " and removing the partial file.
int closeSpoolFile(AgentState& agent, SpoolFile& spoolFile, int slot, std::vector<PartialSpoolFile>& uncommitted);

// Gives a closed partial file its final name, or the next free number of its directory should
// that name be taken (numbers: the writer's view of that directory, or none). Returns the name it
// got; empty when the rename failed or the final name is not a numbered spool name.
std::string placeSpoolFile(AgentState& agent, const PartialSpoolFile& file, SpoolNumbers* numbers);

// The extension of the partial files the worker of a slot writes: ".TMP" for the POP3 worker and
// the SMTP slot, whose partial files a killed run leaves are removed before any worker starts;
// ".T" and the slot in two digits ("N0001.T03") for a news worker. News workers start one after
// the other and may share a spool directory, so each removes the partial files a killed run left
// at its own start, and must know them from those another news worker is writing at that moment.
std::string partialExtension(int slot);

// Whether a name (without directory) is a partial file of the numbered spool names, whichever
// slot wrote it ("M0001.TMP", "N0001.T03"), or the one the worker of a slot writes.
bool isPartialSpoolName(std::string_view name, std::string_view prefix);
bool isPartialSpoolName(std::string_view name, std::string_view prefix, int slot);

// Closes and removes an unfinished file.
void discardSpoolFile(SpoolFile& spoolFile);
