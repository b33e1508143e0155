// The system's own words for an error code, for the log lines of the Windows side.
#pragma once

#include <windows.h>

#include <string>

namespace platform {

inline std::string systemErrorText(DWORD error) {
    char* message = nullptr;
    const DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
        0, reinterpret_cast<char*>(&message), 0, nullptr);
    std::string text = "error " + std::to_string(error);
    if (length > 0 && message != nullptr) {
        text.assign(message, length);
        while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
    }
    if (message != nullptr) ::LocalFree(message);
    return text;
}

}  // namespace platform
