/*
 * Formats and reads back the group-list stamp and builds the file's first line. GroupListCopy
 * writes the updated list through a WholeFileWriter: the new first line goes out first, and the
 * same number of leading bytes of the copied content is then dropped, so the new stamp stands in
 * place of the old one.
 */
#include "nntp/GroupList.h"

#include <algorithm>

#include "core/Text.h"

std::string groupListStamp(const platform::LocalTime& time) {
    // Each field is two digits with zero padding, and the year is taken modulo 100, which gives
    // the 13-character "YYMMDD HHMMSS".
    return zeroPadded(time.year % 100, 2) + zeroPadded(time.month, 2) + zeroPadded(time.day, 2) + " "
           + zeroPadded(time.hour, 2) + zeroPadded(time.minute, 2) + zeroPadded(time.second, 2);
}

std::string stampOfGroupList(std::string_view fileStart) {
    // Returns empty only when the text ends at or before the offset. A shorter tail is returned
    // clipped by substr.
    if (fileStart.size() <= GroupListStampOffset) return {};
    return std::string(fileStart.substr(GroupListStampOffset, GroupListStampLength));
}

std::string groupListFirstLine(const platform::LocalTime& time) {
    return std::string(GroupListMarker) + groupListStamp(time);
}

GroupListCopy::GroupListCopy(AgentState& agent, std::string path, int slot, std::string_view firstLine)
    : writer_(agent, std::move(path), slot), overwritten_(firstLine.size()) {
    writer_.write(firstLine);
}

void GroupListCopy::add(std::string_view bytes) {
    // overwritten_ counts down across calls. With a 25-byte first line and chunks of 10 and then
    // 20 bytes, the first chunk is dropped whole and the second loses its first 15 bytes.
    std::size_t skipped = std::min(overwritten_, bytes.size());
    overwritten_ -= skipped;
    writer_.write(bytes.substr(skipped));
}

void GroupListCopy::addFileFromStart(platform::File& file) {
    std::string chunk(64 * 1024, '\0');
    std::int64_t copied = 0;
    // If the seek fails, nothing is copied. The writer is then discarded unless the file's size is
    // 0.
    if (file.seek(0)) {
        for (std::size_t got = file.read(chunk.data(), chunk.size()); got > 0;
             got = file.read(chunk.data(), chunk.size())) {
            add(std::string_view(chunk.data(), got));
            copied += static_cast<std::int64_t>(got);
        }
    }
    // A read that broke off would cut the list: the old file stays.
    if (copied != file.size())
        writer_.discard();
}
