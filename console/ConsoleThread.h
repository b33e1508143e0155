// The console thread (slot 0): draws the status screen over the host's screen while the workers
// run, and reads the keys that end a run early or cut connections.
#pragma once

struct AgentState;

// Runs until the main thread asks it to stop (consoleStopRequested); sets consoleStopped last.
// Without a console (output redirected) it draws nothing but still answers the stop request.
void consoleMain(AgentState& agent, int slot);

// Key codes as platform::pollKey reports them.
constexpr int EscapeKey = 27;
constexpr int AltXKey = 256 + 45;

// What a key does: Escape asks every worker to finish, Alt+X cuts every worker's connection, the
// digit of a worker's connection (1 POP3, 2 SMTP and posting, 3.. the news workers) cuts that one.
// Every other key does nothing.
void handleConsoleKey(AgentState& agent, int key);

// Cuts the server connection of every worker, as Alt+X does (without its log line).
void killAllConnections(AgentState& agent);
