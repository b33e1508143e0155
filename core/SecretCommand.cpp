/*
 * Runs the configured command to get a login secret and moves its first output line into the
 * caller's string. On any other ending it logs and shows one failure text.
 */
#include "core/SecretCommand.h"

#include "core/AgentState.h"
#include "core/Log.h"
#include "core/Secret.h"
#include "platform/Platform.h"

namespace {

// Where the protocol's time-out says nothing, the time the host's own default gives a server.
constexpr int DefaultTimeoutSeconds = 15;

std::string failureText(const platform::CommandOutput& output, int timeoutSeconds) {
    switch (output.end) {
    case platform::CommandEnd::StartFailed: return "Password command could not be started: " + output.errorText;
    case platform::CommandEnd::Failed:
        return "Password command failed with exit code " + std::to_string(output.exitCode);
    case platform::CommandEnd::TimedOut:
        return "Password command timed out after " + std::to_string(timeoutSeconds) + " seconds";
    case platform::CommandEnd::PrintedNothing: return "Password command printed nothing";
    case platform::CommandEnd::Printed: break;
    }
    // Printed never reaches here, because failureText is called only for the other endings.
    return {};
}

}  // namespace

int secretFromCommand(AgentState& agent, const WorkerStatus& status, const std::string& command, int timeoutSeconds,
                      std::string& secret) {
    // A zero or negative time-out falls back to 15 seconds. The platform call takes milliseconds,
    // so 30 gives 30000.
    if (timeoutSeconds <= 0) timeoutSeconds = DefaultTimeoutSeconds;
    status.setTransfer("Running password command");
    platform::CommandOutput output =
        platform::firstLineOfCommand(command, timeoutSeconds * 1000, SecretCommandOutputLimit);
    if (output.end == platform::CommandEnd::Printed) {
        // The swap hands over the line without a copy. The caller's former contents end up in
        // output.firstLine, which is then wiped.
        secret.swap(output.firstLine);
        wipeSecret(output.firstLine);
        return 1;
    }
    std::string text = failureText(output, timeoutSeconds);
    logLine(agent, text, status.slot, LogKind::Error);
    status.setInfo(text);
    status.markFailed();
    return 0;
}
