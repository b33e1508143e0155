// The SMTP worker (thread slot 2). For every configured server that has batch files waiting, the
// worker opens one connection, sends every batch file and then every single-message file of the
// server's spool directory, deletes each file once the server accepted all of its messages, and
// says goodbye.
#pragma once

#include <functional>

#include "platform/Platform.h"

struct AgentState;

// A spool file the server accepted is removed through AgentState::spoolStorage.
struct SmtpWorkerOptions {
    // The pauses after a refused message and an unknown file format; tests shorten them.
    std::function<void(int milliseconds)> pause = platform::sleepMs;
};

void smtpWorkerMain(AgentState& agent, int slot);
void smtpWorkerMain(AgentState& agent, int slot, const SmtpWorkerOptions& options);
