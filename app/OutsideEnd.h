// An end asked for from outside the program (a signal, the console window closed, logoff,
// shutdown) ends the run the way Escape does: every worker is asked to finish. Workers still
// waiting on a server a moment later have their connections cut, as Alt+X would, so that the
// bases are saved within the few seconds a closing Windows console allows.
//
// The watch looks on a thread of its own, so that the main routine can simply join its workers and
// go on the moment the last one ends.
#pragma once

#include <atomic>
#include <chrono>
#include <string_view>

#include "core/ChangeSignal.h"
#include "platform/Platform.h"

struct AgentState;

class OutsideEndWatch {
public:
    // requestName: the request that came, empty while none has (platform::endRequestName); null
    // when the program takes no requests from outside, and then no thread is started.
    OutsideEndWatch(AgentState& agent, std::string_view (*requestName)());
    // Stops the watch at once and joins its thread.
    ~OutsideEndWatch();
    OutsideEndWatch(const OutsideEndWatch&) = delete;
    OutsideEndWatch& operator=(const OutsideEndWatch&) = delete;

private:
    void watch();
    bool awaitRequest();
    // Waits for the time, or less when the watch is stopped meanwhile.
    void waitUnlessStopped(std::chrono::milliseconds time);

    AgentState& agent_;
    std::string_view (*requestName_)();
    std::atomic<bool> stop_{false};
    ChangeSignal stopSignal_;
    platform::Thread thread_;
};
