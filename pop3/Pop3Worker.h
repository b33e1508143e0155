// The POP3 worker (thread slot 1): serves every POP3 account of the main configuration one after
// the other and leaves the fetched mail in the account's incoming spool.
#pragma once

struct AgentState;

void pop3WorkerMain(AgentState& agent, int slot);
