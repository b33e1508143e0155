#include "nntp/GroupList.h"

#include "core/Text.h"

std::string groupListStamp(const platform::LocalTime& time) {
    return zeroPadded(time.year % 100, 2) + zeroPadded(time.month, 2) + zeroPadded(time.day, 2) + " "
           + zeroPadded(time.hour, 2) + zeroPadded(time.minute, 2) + zeroPadded(time.second, 2);
}

std::string stampOfGroupList(std::string_view fileStart) {
    if (fileStart.size() <= GroupListStampOffset) return {};
    return std::string(fileStart.substr(GroupListStampOffset, GroupListStampLength));
}

std::string groupListFirstLine(const platform::LocalTime& time) {
    return std::string(GroupListMarker) + groupListStamp(time);
}
