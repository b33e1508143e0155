// The main thread's gate before it starts the SMTP worker: some providers accept mail only from a
// client that has just logged in by POP3.
#pragma once

struct AgentState;

// "SMTP after POP3": when configured, holds the main thread until the POP3 worker has logged in
// (then waits the configured delay and returns 1), has failed, or the time-out has passed (0;
// the SMTP worker is not started in this run). Returns 1 at once when not configured.
int smtpStartGate(AgentState& agent);
