// An end asked for from outside the program (a signal, the console window closed, logoff,
// shutdown) ends the run the way Escape does: every worker is asked to finish. Workers still
// waiting on a server a moment later have their connections cut, as Alt+X would, so that the
// bases are saved within the few seconds a closing Windows console allows.
#pragma once

#include <chrono>
#include <string_view>

struct AgentState;

class OutsideEndWatch {
public:
    // requestName: the request that came, empty while none has (platform::endRequestName); null
    // when the program takes no requests from outside.
    OutsideEndWatch(AgentState& agent, std::string_view (*requestName)());

    // The main routine's look between its looks at the workers.
    void poll();
    bool requested() const { return requested_; }

private:
    AgentState& agent_;
    std::string_view (*requestName_)();
    bool requested_ = false;
    bool connectionsCut_ = false;
    std::chrono::steady_clock::time_point requestedAt_;
};
