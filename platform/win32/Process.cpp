/*
 * Process-level helpers for Win32: reading an environment variable and the command line, and
 * starting a program and waiting for its exit code; initProcess has nothing to do here.
 */
#include <windows.h>

#include <vector>

#include "platform/CommandLineText.h"
#include "platform/Platform.h"
#include "platform/win32/SystemErrorText.h"

namespace platform {

namespace {

}  // namespace

std::string environmentVariable(std::string_view name) {
    const std::string key(name);
    std::vector<char> value(256);
    for (;;) {
        const DWORD length = ::GetEnvironmentVariableA(key.c_str(), value.data(), static_cast<DWORD>(value.size()));
        // Zero covers both an unset variable and an empty one, and both give an empty string.
        if (length == 0) return {};
        // A value that fits comes back as its length without the terminator. A longer one returns
        // the size it needs, terminator included. For a 300-character value the first call returns
        // 301, the buffer grows to 302, and the second call returns 300.
        if (length < value.size()) return std::string(value.data(), length);
        value.resize(length + 1);
    }
}

std::string commandLine() {
    const char* line = ::GetCommandLineA();
    return line ? std::string(line) : std::string();
}

std::string argumentText() { return argumentTextOf(commandLine()); }

void initProcess(int, char**) {}

int runAndWait(const std::string& line, std::string* errorText) {
    // CreateProcessA may write into the command line, so it gets a copy of its own.
    std::vector<char> mutableLine(line.begin(), line.end());
    mutableLine.push_back('\0');
    STARTUPINFOA startup {};
    startup.cb = sizeof startup;
    // The child's window is shown normally, and with FALSE below it inherits no handles.
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION process {};
    if (!::CreateProcessA(nullptr, mutableLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &process)) {
        if (errorText) *errorText = systemErrorText(::GetLastError());
        // -1 marks a failed start, with the system's text in errorText when one is given.
        return -1;
    }
    ::CloseHandle(process.hThread);
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 0;
    const BOOL gotCode = ::GetExitCodeProcess(process.hProcess, &exitCode);
    // Taken before CloseHandle can change the last error.
    const DWORD error = ::GetLastError();
    ::CloseHandle(process.hProcess);
    if (!gotCode) {
        if (errorText) *errorText = systemErrorText(error);
        return -1;
    }
    return static_cast<int>(exitCode);
}

}  // namespace platform
