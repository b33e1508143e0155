// A news worker (thread slots 3 to 9): one per news configuration named on the command line. It
// fetches the new articles of the configuration's subscribed groups into the host's news spool,
// keeps its group list current, and serves the Message-ID requests of its box.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/Platform.h"

struct AgentState;

struct NewsWorkerOptions {
    // Makes the news spool files of a scan durable before the pointers are written; tests put a
    // recorder or a failure in its place.
    std::function<bool(const std::vector<std::string>& hostPaths)> flushFilesToDisk = platform::flushFilesToDisk;
};

void newsWorkerMain(AgentState& agent, int slot);
void newsWorkerMain(AgentState& agent, int slot, const NewsWorkerOptions& options);
