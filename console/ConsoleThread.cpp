#include "console/ConsoleThread.h"

#include "core/AgentState.h"
#include "core/Log.h"

namespace {
constexpr int screenUpdatePauseMs = 5;
}

void consoleMain(AgentState& agent, int slot) {
    logLine(agent, "Console Starting ...", slot, LogKind::Debug);
    agent.startTime = platform::secondsSinceMidnight();
    while (agent.consoleStopRequested == 0) platform::sleepMs(screenUpdatePauseMs);
    logLine(agent, "Console: Exit requested", slot, LogKind::Debug);
    agent.consoleStopped = 1;
}
