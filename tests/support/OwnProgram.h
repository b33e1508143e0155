// The path of the running test program, for tests that start it again as a helper process.
#pragma once

#include <string>

#include "platform/Platform.h"

inline std::string ownProgram() {
    const std::string line = platform::commandLine();
    if (!line.empty() && line[0] == '"') return line.substr(1, line.find('"', 1) - 1);
    return line.substr(0, line.find(' '));
}
