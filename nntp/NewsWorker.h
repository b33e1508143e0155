// A news worker (thread slots 3 to 9): one per news configuration named on the command line. It
// fetches the new articles of the configuration's subscribed groups into the host's news spool,
// keeps its group list current, and serves the Message-ID requests of its box.
#pragma once

struct AgentState;

// Its spool files go through agent.spoolStorage.
void newsWorkerMain(AgentState& agent, int slot);
