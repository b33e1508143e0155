// The posting worker (thread slot 2, started once the SMTP worker has ended): for every news
// configuration in turn it borrows that configuration's settings from its news worker's slot,
// posts the host's outgoing articles, files ReplaceOwn requests for them when the configuration
// asks for it, and serves the Message-ID requests addressed to every configuration ("*").
#pragma once

#include <functional>

#include "platform/Platform.h"

struct AgentState;

struct PostingWorkerOptions {
    // The start-up pause that gives the news workers time to read their configurations; tests
    // shorten it.
    std::function<void(int milliseconds)> pause = platform::sleepMs;
};

// Posted article files are removed through agent.spoolStorage.
void postingWorkerMain(AgentState& agent, int slot);
void postingWorkerMain(AgentState& agent, int slot, const PostingWorkerOptions& options);
