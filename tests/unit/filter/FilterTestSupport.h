// A temporary host with a filter file and a log, for the filter's tests.
#pragma once

#include <string>
#include <string_view>

#include "core/AgentState.h"
#include "core/LogFiles.h"
#include "filter/Filter.h"
#include "tests/support/TestHost.h"

// Filter files are code page 437; tests write their markers readably: "Ω" (byte 234), "»" (175)
// and "■" (254) in UTF-8 become those bytes.
inline std::string cp437(std::string_view text) {
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::string_view rest = text.substr(i);
        if (rest.rfind("\u03A9", 0) == 0) {
            result += '\xEA';
            i += 1;
        } else if (rest.rfind("\u00BB", 0) == 0) {
            result += '\xAF';
            i += 1;
        } else if (rest.rfind("\u25A0", 0) == 0) {
            result += '\xFE';
            i += 2;
        } else {
            result += text[i];
        }
    }
    return result;
}

class FilterHost {
public:
    explicit FilterHost(HostKind kind = HostKind::Brightwell2) : host(kind) {
        agent.programDir = host.path();
        agent.hostKind = kind;
        host.writeFile("LOG/KEEP", "");
        openLogFile(agent, LogFileRole::Agent, host.pathOf("LOG/TAVO.LOG"));
    }
    ~FilterHost() { closeLogFiles(agent); }

    // Writes the filter file (lines joined by CR LF, markers as in cp437) and loads it.
    int load(std::string_view text, std::string_view name = "FILTER.SW") {
        host.writeFile(name, cp437(text));
        filterName = host.pathOf(name);
        int loaded = loadFilter(agent, filterName);
        agent.filterLoaded = loaded;
        return loaded;
    }

    std::string log() {
        closeLogFiles(agent);
        std::string text = host.readFile("LOG/TAVO.LOG");
        openLogFile(agent, LogFileRole::Agent, host.pathOf("LOG/TAVO.LOG"));
        return text;
    }

    TestHost host;
    AgentState agent;
    std::string filterName;
};
