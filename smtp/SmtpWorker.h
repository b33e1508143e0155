// The SMTP worker (thread slot 2) and its start gate. For every configured server that has batch
// files waiting, the worker opens one connection, sends every batch file and then every
// single-message file of the server's spool directory, deletes each file once the server accepted
// all of its messages, and says goodbye.
#pragma once

#include <functional>

#include "platform/Platform.h"

struct AgentState;

// A spool file the server accepted is removed through AgentState::spoolStorage.
struct SmtpWorkerOptions {
    // The pauses after a refused message and an unknown file format; tests shorten them.
    std::function<void(int milliseconds)> pause = platform::sleepMs;
};

// "SMTP after POP3": when configured, holds the main thread until the POP3 worker has logged in
// (then waits the configured delay and returns 1), has failed, or the time-out has passed (0;
// the SMTP worker is not started in this run). Returns 1 at once when not configured.
int smtpStartGate(AgentState& agent);

void smtpWorkerMain(AgentState& agent, int slot);
void smtpWorkerMain(AgentState& agent, int slot, const SmtpWorkerOptions& options);
