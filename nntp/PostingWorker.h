// The posting worker (thread slot 2, started once the SMTP worker has ended): it waits until the
// news workers it posts through have read their configurations, then for every news configuration
// in turn borrows that configuration's settings from its news worker's slot, posts the host's
// outgoing articles, files ReplaceOwn requests for them when the configuration asks for it, and
// serves the Message-ID requests addressed to every configuration ("*").
#pragma once

struct AgentState;

// Whoever runs a news worker marks its slot's settings ended when the worker returns
// (SlotNewsSettings::markWorkerEnded); an exit request wakes the wait through
// NewsShared::wakeSettingsWaiters. Posted article files are removed through agent.spoolStorage.
void postingWorkerMain(AgentState& agent, int slot);
