// A file of the host's that the agent rewrites whole (the bases, the subscribed-groups and
// group-list files): a crash in the middle of the rewrite must leave the old content or the new
// one, never a truncated file. The new content is written under a partial name of the agent's own
// (the extension's first character turned into "~", a name the host never reads), made durable,
// and only then renamed over the file.
#pragma once

#include <string>
#include <string_view>

#include "platform/Platform.h"

struct AgentState;
class SpoolStorage;

// "E-MAIL.IDX" -> "E-MAIL.~DX", "MAIN.RC" -> "MAIN.~C"; a name without extension gets ".~".
std::string partialPathOf(std::string_view hostPath);

// Replaces the file's content with content. Should the host hold the file open so that it cannot
// be replaced (Windows), it is written over in place as before. False (after the shared opening
// logged "Error (...) Opening ...") when neither worked.
bool writeWholeFile(AgentState& agent, std::string_view hostPath, std::string_view content, int slot);

// The same for content that is not held in memory at once (a group list as long as the server
// makes it): written piece by piece under the partial name through agent.spoolStorage, which a
// test may fail or crash at any step, then made durable and put in place.
class WholeFileWriter {
public:
    // Opens the partial file, dropping one a crash left; should it not open, makeDurable fails.
    WholeFileWriter(AgentState& agent, std::string hostPath, int slot);
    ~WholeFileWriter();   // content not put in place: the partial file goes
    WholeFileWriter(const WholeFileWriter&) = delete;
    WholeFileWriter& operator=(const WholeFileWriter&) = delete;

    // Buffered; a failed write is remembered and reported by makeDurable.
    void write(std::string_view bytes);
    // Writes what is buffered, closes, and makes the content durable under the partial name.
    bool makeDurable();
    // After makeDurable: the content in place of the host's file (written over in place, as
    // writeWholeFile does, should the host hold the file so that it cannot be replaced).
    bool replace();
    // The partial file removed; the host's file stays as it was.
    void discard();

private:
    bool flushBuffer();
    // The host's file written over in place with the partial file's content.
    bool copyOverInPlace();

    AgentState& agent_;
    SpoolStorage& storage_;
    std::string hostPath_, partialPath_;
    int slot_;
    platform::File file_;
    std::string buffer_;
    bool writeFailed_ = false;
    bool partialExists_ = false;
};
