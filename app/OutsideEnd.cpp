#include "app/OutsideEnd.h"

#include <chrono>
#include <string>

#include "console/ConsoleThread.h"
#include "core/AgentState.h"
#include "core/Log.h"

namespace {

// How soon a request is seen: a signal handler can only leave a flag, which is looked at this
// often. Only the reaction to the request waits for it; the run itself never does.
constexpr auto LookEvery = std::chrono::milliseconds(20);
// Long enough for a worker between two articles or messages to finish its step; short enough
// that saving still fits into the 5 seconds Windows gives a closing console.
constexpr std::chrono::milliseconds GraceBeforeCutting(1500);

}  // namespace

OutsideEndWatch::OutsideEndWatch(AgentState& agent, std::string_view (*requestName)())
    : agent_(agent), requestName_(requestName) {
    if (requestName_ != nullptr) thread_.start([this] { watch(); });
}

OutsideEndWatch::~OutsideEndWatch() {
    stop_ = true;
    stopSignal_.notify();
    thread_.join();
}

void OutsideEndWatch::waitUnlessStopped(std::chrono::milliseconds time) {
    stopSignal_.waitFor(time, [this] { return stop_.load(); });
}

bool OutsideEndWatch::awaitRequest() {
    for (;;) {
        if (!requestName_().empty()) return true;
        waitUnlessStopped(LookEvery);
        if (stop_) return false;
    }
}

void OutsideEndWatch::watch() {
    if (!awaitRequest()) return;
    logLine(agent_, "End requested by the system (" + std::string(requestName_()) + ")", NoSlot, LogKind::Warning);
    agent_.outsideEndRequested = 1;
    agent_.exitRequested = 1;
    agent_.news.wakeSettingsWaiters();
    // The SMTP start gate waits for the POP3 login; it gives up on an end from outside.
    agent_.pop3LoginChanged.notify();

    waitUnlessStopped(GraceBeforeCutting);
    if (stop_) return;
    logLine(agent_, "All Connections closed to end in time", NoSlot, LogKind::Warning);
    killAllConnections(agent_);
}
