// The news side of the request base: single articles the host asks for by Message-ID (types 1
// and 2), and the ReplaceOwn requests the posting worker files for the user's own articles
// (type 3). Each request names the box (a configuration's base name, or "*") that serves it.
#pragma once

#include <string>
#include <string_view>

#include "core/RequestBase.h"

enum class HostKind : int;

// Whether a news worker serving box takes this record: a news request for that box (compared
// without regard to case) that has not been given up (status below 254).
bool requestForBox(const RequestRecord& record, std::string_view box);
// The record written back after the article was stored: a Brightwell 2 host expects type 1 and
// status 255, a Lanthorn host type 0 and status 255 (its compaction then drops it).
RequestRecord servedRequest(const RequestRecord& record, HostKind hostKind);
// The record written back after a failed attempt: one more attempt counted.
RequestRecord failedRequest(const RequestRecord& record);
// The "X-BW-Mode: " header line (with its LF) put in front of a requested article.
std::string requestModeHeader(HostKind hostKind, int type);

// Files a ReplaceOwn request behind the last record. Returns 1, or 0 when the base is not open
// or the write failed.
int addReplaceOwnRequest(AgentState& agent, std::string_view box, std::string_view messageId);
