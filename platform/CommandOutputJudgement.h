// How both systems judge what a secret command left: its exit code first, then its first line.
#pragma once

#include <string>

#include "platform/Platform.h"

namespace platform {

// collected is wiped: it may hold the secret and more lines of the command's output.
inline CommandOutput judgedOutput(std::string& collected, int exitCode) {
    CommandOutput output;
    output.exitCode = exitCode;
    if (exitCode != 0) {
        output.end = CommandEnd::Failed;
    } else {
        std::size_t lineEnd = collected.find('\n');
        output.firstLine = collected.substr(0, lineEnd);
        // A program writing "\r\n" to a text-mode stream on Windows ends its lines with "\r\r\n".
        while (!output.firstLine.empty() && output.firstLine.back() == '\r') output.firstLine.pop_back();
        output.end = output.firstLine.empty() ? CommandEnd::PrintedNothing : CommandEnd::Printed;
    }
    volatile char* bytes = collected.data();
    for (std::size_t i = 0; i < collected.size(); ++i) bytes[i] = 0;
    collected.clear();
    return output;
}

}  // namespace platform
