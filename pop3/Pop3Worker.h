// The POP3 worker (thread slot 1): serves every POP3 account of the main configuration one after
// the other and leaves the fetched mail in the account's incoming spool.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/Platform.h"

struct AgentState;

struct Pop3WorkerOptions {
    // Makes the spool files of one session durable before its QUIT lets the server delete the
    // messages; tests put a recorder or a failure in its place.
    std::function<bool(const std::vector<std::string>& hostPaths)> flushFilesToDisk = platform::flushFilesToDisk;
};

void pop3WorkerMain(AgentState& agent, int slot);
void pop3WorkerMain(AgentState& agent, int slot, const Pop3WorkerOptions& options);
