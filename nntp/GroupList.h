// The group-list file (base name + ".BL"): the first line "!new_groups:" and a 13-character stamp
// "YYMMDD HHMMSS" of the last complete list update, then every group line the server sent, as it
// sent it. An empty file asks for the whole list (LIST); otherwise NEWGROUPS since the stamp.
#pragma once

#include <string>
#include <string_view>

#include "platform/Platform.h"

constexpr std::string_view GroupListMarker = "!new_groups:";
// The stamp stands at bytes 13 to 25 of the file (1-based).
constexpr std::size_t GroupListStampOffset = 12;
constexpr std::size_t GroupListStampLength = 13;

std::string groupListStamp(const platform::LocalTime& time);
// The stamp of a file's first bytes; the bytes as they are, even when they are not a stamp.
std::string stampOfGroupList(std::string_view fileStart);
std::string groupListFirstLine(const platform::LocalTime& time);
