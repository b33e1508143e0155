#include <memory>

#include "console/ConsoleThread.h"
#include "core/Agent.h"
#include "core/AgentState.h"

int main(int argc, char** argv) {
    platform::initProcess(argc, argv);
    auto agent = std::make_unique<AgentState>();
    AgentParts parts;
    parts.consoleMain = consoleMain;
    return runAgent(*agent, parts);
}
