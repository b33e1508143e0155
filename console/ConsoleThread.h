// The console thread (slot 0): runs beside the workers until the main thread asks it to stop.
#pragma once

struct AgentState;

void consoleMain(AgentState& agent, int slot);
