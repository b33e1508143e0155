#include "app/OutsideEnd.h"

#include <string>

#include "console/ConsoleThread.h"
#include "core/AgentState.h"
#include "core/Log.h"

namespace {

// Long enough for a worker between two articles or messages to finish its step; short enough
// that saving still fits into the 5 seconds Windows gives a closing console.
constexpr auto GraceBeforeCutting = std::chrono::milliseconds(1500);

}  // namespace

OutsideEndWatch::OutsideEndWatch(AgentState& agent, std::string_view (*requestName)())
    : agent_(agent), requestName_(requestName) {}

void OutsideEndWatch::poll() {
    if (requestName_ == nullptr) return;
    if (!requested_) {
        std::string_view name = requestName_();
        if (name.empty()) return;
        requested_ = true;
        requestedAt_ = std::chrono::steady_clock::now();
        logLine(agent_, "End requested by the system (" + std::string(name) + ")", NoSlot, LogKind::Warning);
        agent_.exitRequested = 1;
        agent_.news.wakeSettingsWaiters();
        return;
    }
    if (connectionsCut_ || std::chrono::steady_clock::now() - requestedAt_ < GraceBeforeCutting) return;
    connectionsCut_ = true;
    logLine(agent_, "All Connections closed to end in time", NoSlot, LogKind::Warning);
    killAllConnections(agent_);
}
