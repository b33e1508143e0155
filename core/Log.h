// logLine: the one way every thread reports. One line goes to every open log file as one unit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct AgentState;

enum class LogKind : std::uint16_t {
    Info = 0,
    Error = 1,
    Warning = 2,
    Trace = 4,
    Step = 6,
    Message = 7,
    Statistics = 8,
    SessionStart = 9,
    Connection = 10,
    Debug = 255,
};

// Appends one line to every open log file. Never fails towards the caller. Trace and Debug lines
// are written only in debug mode.
void logLine(AgentState& agent, std::string_view text, int slot, LogKind kind);
