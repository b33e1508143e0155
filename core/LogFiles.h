// Opening and closing the log files that logLine writes to, and the texts of their lines.
#pragma once

#include <string>
#include <string_view>

#include "core/Log.h"
#include "platform/Platform.h"

enum class LogFileRole {
    Agent,    // the agent's own log
    Shared,   // the log shared with the host (its PPP log, or the client log)
};

// Opens a log file for appending (created when missing) and writes its header line, plus the
// debug line when debug mode is on. A file that cannot be opened stays absent, unreported.
void openLogFile(AgentState& agent, LogFileRole role, const std::string& path);
void closeLogFiles(AgentState& agent);

// One complete log line with its CR LF, as logLine writes it at the given time.
std::string formatLogLine(std::string_view agentTag, std::string_view text, int slot, LogKind kind,
                          const platform::LocalTime& time);
// The date of a header line: "08.12.2026" when the TAVOLOG value is "BW" (any case), else
// "Tue 08 Dec 26".
std::string logHeaderDate(const platform::LocalTime& date, std::string_view tavologValue);
// Whether a line of this kind is written at all.
bool logKindWritten(LogKind kind, bool debugMode);
