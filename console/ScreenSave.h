// Saving the user's screen before the status screen covers it, and putting it back afterwards.
#pragma once

struct AgentState;

// At most this many screens are kept; a save beyond them is ignored.
constexpr int MaxSavedScreens = 15;

// Keeps the console's screen (the host's screen lines, or 25 with the host's 25-line shell
// setting) and its cursor. Called by the main thread before the console thread starts.
void saveScreen(AgentState& agent);
// Puts the last kept screen and cursor back; nothing when none is kept. Called by the main thread
// after the console thread has stopped.
void restoreScreen(AgentState& agent);
