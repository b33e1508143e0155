// A password or token taken from a command the user configured ("Pop3PasswordCommand=",
// "SmtpPasswordCommand=", "NntpPasswordCommand="), run when a login needs it. The secret is the
// command's first output line; it is never logged or shown, and the login that asked for it wipes
// it (core/Secret.h) once sent.
#pragma once

#include <cstddef>
#include <string>

#include "core/WorkerStatus.h"

struct AgentState;

// A line longer than this is no password or token (access tokens run to a few kilobytes).
constexpr std::size_t SecretCommandOutputLimit = 64 * 1024;

// Runs the command, bounded by the protocol's time-out. Returns 1 with secret set, or 0 when the
// command could not start, failed, timed out or printed nothing: reported with one log line
// (kind Error), the information text and the failed flags.
int secretFromCommand(AgentState& agent, const WorkerStatus& status, const std::string& command, int timeoutSeconds,
                      std::string& secret);
