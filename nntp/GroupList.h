// The group-list file (base name + ".BL"): the first line "!new_groups:" and a 13-character stamp
// "YYMMDD HHMMSS" of the last complete list update, then every group line the server sent, as it
// sent it. An empty file asks for the whole list (LIST); otherwise NEWGROUPS since the stamp.
#pragma once

#include <string>
#include <string_view>

#include "core/WholeFile.h"
#include "platform/Platform.h"

constexpr std::string_view GroupListMarker = "!new_groups:";
// The stamp stands at bytes 13 to 25 of the file (1-based).
constexpr std::size_t GroupListStampOffset = 12;
constexpr std::size_t GroupListStampLength = 13;

std::string groupListStamp(const platform::LocalTime& time);
// The stamp of a file's first bytes; the bytes as they are, even when they are not a stamp.
std::string stampOfGroupList(std::string_view fileStart);
std::string groupListFirstLine(const platform::LocalTime& time);

// A list update's new file, built under a partial name: what the old file was, then the lines
// added, with its first bytes overwritten by the new first line (the stamp takes the place of the
// old one, whatever the old file held). Memory stays bounded however long the list is.
class GroupListCopy {
public:
    GroupListCopy(AgentState& agent, std::string path, int slot, std::string_view firstLine);
    void add(std::string_view bytes);
    // The file's whole content, read from its start.
    void addFileFromStart(platform::File& file);
    bool makeDurable() { return writer_.makeDurable(); }
    bool replace() { return writer_.replace(); }
    void discard() { writer_.discard(); }

private:
    WholeFileWriter writer_;
    std::size_t overwritten_;   // bytes still to come that the first line stands in place of
};
