// A base that lives in the program directory as one file and is always loaded and saved whole: a
// header line, CR LF, then the base's entries as one text. The host reads these files as well, so
// their layout is fixed: the entries start right after the header line's CR LF, and a saved file
// holds nothing beyond the newest kept characters of the text.
//
// Loaded and saved by the main thread while no worker runs; the file is opened under
// fileOpenMutex, since the host may open it at the same time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct AgentState;

class BaseFile {
public:
    // loadFailure is the warning logged when the file cannot be opened for loading; when empty,
    // the shared opening's own "Error (...) Opening ..." line says it.
    constexpr BaseFile(std::string_view fileName, std::string_view header, std::size_t keptCharacters,
                       std::string_view loadFailure = {})
        : fileName_(fileName), header_(header), keptCharacters_(keptCharacters), loadFailure_(loadFailure) {}

    // Sets text to the file's content behind the header line. The first bytes are skipped
    // whatever they hold; a missing file is created and loads empty. False when the file could
    // not be opened (text is then empty).
    bool load(AgentState& agent, std::string& text) const;
    // Replaces the file with the header line and the newest keptCharacters of text, whole
    // (core/WholeFile.h). False when the file could not be written.
    bool save(AgentState& agent, std::string_view text) const;

private:
    std::string content(std::string_view text) const;
    std::string path(const AgentState& agent) const;

    std::string_view fileName_;
    std::string_view header_;
    std::size_t keptCharacters_;
    std::string_view loadFailure_;
};
