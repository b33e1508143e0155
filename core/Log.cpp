/*
 * Turns report texts into timestamped log lines and writes them to the agent's own log and to the
 * log shared with the host. logLine drops Trace and Debug lines outside debug mode, formats the
 * rest with the current local time and writes each line to both open files under agent.logMutex.
 * openLogFile writes a file's header before putting the file into its role, and closeLogFiles
 * closes both files under the same mutex, so a writer never meets a file that is half put in place
 * or closed.
 */
#include "core/Log.h"

#include "core/AgentState.h"
#include "core/LogFiles.h"
#include "core/Text.h"

namespace {

// Info and Debug, and any kind without a case, get two blanks, so the clock always starts at the
// third column.
const char* kindPrefix(LogKind kind) {
    switch (kind) {
        case LogKind::Error: return "! ";
        case LogKind::Warning: return "? ";
        case LogKind::Trace: return "* ";
        case LogKind::Step: return "+ ";
        case LogKind::Message: return "- ";
        case LogKind::Statistics: return "% ";
        case LogKind::SessionStart: return "~ ";
        case LogKind::Connection: return "= ";
        case LogKind::Info:
        case LogKind::Debug: break;
    }
    return "  ";
}

std::string clockText(const platform::LocalTime& time) {
    return zeroPadded(time.hour, 2) + ":" + zeroPadded(time.minute, 2) + ":" + zeroPadded(time.second, 2);
}

// The build note that ends every header line.
constexpr std::string_view buildNote = " (Q-RELAY, C++20 build)";

void writeToOpenLogs(AgentState& agent, std::string_view line) {
    // The line goes to both files as one unit, so lines of different threads keep the same order
    // in both and never interleave.
    platform::MutexHold hold(agent.logMutex);
    if (agent.log.agentLog.isOpen()) agent.log.agentLog.write(line);
    if (agent.log.sharedLog.isOpen()) agent.log.sharedLog.write(line);
}

}  // namespace

bool logKindWritten(LogKind kind, bool debugMode) {
    return debugMode || (kind != LogKind::Trace && kind != LogKind::Debug);
}

std::string formatLogLine(std::string_view agentTag, std::string_view text, int slot, LogKind kind,
                          const platform::LocalTime& time) {
    // A negative slot leaves two blanks where "#n" would stand: Error, 09:05:07, tag "AB", slot 2
    // and text "hi" give "! 09:05:07  AB#2: hi" followed by CR LF.
    std::string slotMark = slot >= 0 ? "#" + std::to_string(slot) : std::string("  ");
    std::string line = kindPrefix(kind);
    line += clockText(time);
    line += "  ";
    line += agentTag;
    line += slotMark;
    line += ": ";
    line += text;
    line += "\r\n";
    return line;
}

std::string logHeaderDate(const platform::LocalTime& date, std::string_view tavologValue) {
    if (equalsNoCase(tavologValue, "BW"))
        return zeroPadded(date.day, 2) + "." + zeroPadded(date.month, 2) + "." + zeroPadded(date.year, 4);
    static const char* const weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::string weekday = date.weekday >= 0 && date.weekday < 7 ? weekdays[date.weekday] : "???";
    std::string month = date.month >= 1 && date.month <= 12 ? months[date.month - 1] : "???";
    return weekday + " " + zeroPadded(date.day, 2) + " " + month + " " + zeroPadded(date.year % 100, 2);
}

void logLine(AgentState& agent, std::string_view text, int slot, LogKind kind) {
    if (!logKindWritten(kind, agent.log.debugMode)) return;
    std::string line = formatLogLine(agent.agentTag, text, slot, kind, platform::localNow());
    writeToOpenLogs(agent, line);
}

void openLogFile(AgentState& agent, LogFileRole role, const std::string& path) {
    platform::File file = platform::File::open(path, platform::File::Mode::Append);
    if (!file.isOpen()) return;
    platform::LocalTime now = platform::localNow();
    std::string header = "----------  " + logHeaderDate(now, platform::environmentVariable("TAVOLOG")) +
                         ", TAVO " + agent.version + std::string(buildNote) + "\r\n";
    if (agent.log.debugMode)
        header += "  " + clockText(now) + "  " + agent.agentTag + "  : Debug-Mode activated\r\n";
    // The header is written while only this thread holds the file, so it comes before any line
    // another thread writes; the mutex is taken only to move the file into its role.
    file.write(header);
    platform::MutexHold hold(agent.logMutex);
    (role == LogFileRole::Agent ? agent.log.agentLog : agent.log.sharedLog) = std::move(file);
}

void closeLogFiles(AgentState& agent) {
    platform::MutexHold hold(agent.logMutex);
    agent.log.agentLog.close();
    agent.log.sharedLog.close();
}
