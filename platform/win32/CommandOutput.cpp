/*
 * Runs a command line with its output on a pipe and its input and error streams on the null
 * device. It keeps at most maxBytes of what the command prints before a time limit, then hands the
 * text and exit code to judgedOutput. readAvailable empties the pipe without blocking, so the loop
 * can switch between short waits on the process and reads. A process still running at the deadline
 * is terminated and reported as timed out.
 */
#include <windows.h>

#include <algorithm>
#include <vector>

#include "platform/CommandOutputJudgement.h"
#include "platform/Platform.h"
#include "platform/win32/SystemErrorText.h"

namespace platform {

namespace {

// Reads what the pipe holds now, without waiting; false at its end.
bool readAvailable(HANDLE pipe, std::string& collected, std::size_t maxBytes) {
    char buffer[4096];
    for (;;) {
        DWORD available = 0;
        if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
        if (available == 0) return true;
        DWORD count = 0;
        if (!::ReadFile(pipe, buffer, std::min<DWORD>(available, sizeof buffer), &count, nullptr) || count == 0)
            return false;
        // The pipe is still drained past maxBytes so the child can't stall on a full pipe, but the
        // surplus is dropped: with 100 bytes of room and 4096 read, 100 are kept.
        std::size_t room = maxBytes > collected.size() ? maxBytes - collected.size() : 0;
        collected.append(buffer, std::min<std::size_t>(room, count));
        SecureZeroMemory(buffer, sizeof buffer);
    }
}

}  // namespace

CommandOutput firstLineOfCommand(const std::string& commandLine, int timeoutMs, std::size_t maxBytes) {
    CommandOutput failed;
    SECURITY_ATTRIBUTES inheritable {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!::CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) {
        failed.errorText = systemErrorText(::GetLastError());
        return failed;
    }
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    // If the null device can't be opened, the child is given INVALID_HANDLE_VALUE for its input
    // and error streams.
    HANDLE nothing = ::CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inheritable, OPEN_EXISTING, 0, nullptr);

    STARTUPINFOA startup {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nothing;
    startup.hStdOutput = writeEnd;
    startup.hStdError = nothing;
    PROCESS_INFORMATION process {};
    // CreateProcessA may write into the command line, so it gets a copy of its own.
    std::vector<char> mutableLine(commandLine.begin(), commandLine.end());
    mutableLine.push_back('\0');
    const BOOL started = ::CreateProcessA(nullptr, mutableLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                          nullptr, nullptr, &startup, &process);
    // Read at once, before the CloseHandle calls can change it. Closing the parent's write end
    // lets the pipe report its end once the child's copy closes.
    const DWORD startError = ::GetLastError();
    ::CloseHandle(writeEnd);
    if (nothing != INVALID_HANDLE_VALUE) ::CloseHandle(nothing);
    if (!started) {
        ::CloseHandle(readEnd);
        failed.errorText = systemErrorText(startError);
        return failed;
    }
    ::CloseHandle(process.hThread);

    // With a timeout of 0 the loop reads once and stops, and the wait after it finds the process
    // still running.
    const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(timeoutMs);
    std::string collected;
    bool ended = false;
    for (;;) {
        bool open = readAvailable(readEnd, collected, maxBytes);
        // Once the process has been seen to end, one more pass drains what it wrote just before
        // exiting, and only then does the loop stop.
        if (ended || !open) break;
        const ULONGLONG now = ::GetTickCount64();
        if (now >= deadline) break;
        // What it prints while it runs is read every few milliseconds; after its end, the rest.
        ended = ::WaitForSingleObject(process.hProcess, static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 10)))
                == WAIT_OBJECT_0;
    }
    ::CloseHandle(readEnd);

    // The remaining time is recomputed here. If the loop stopped because the pipe closed, this
    // waits for the process itself to exit.
    if (::WaitForSingleObject(process.hProcess, static_cast<DWORD>(
            deadline > ::GetTickCount64() ? deadline - ::GetTickCount64() : 0)) != WAIT_OBJECT_0) {
        ::TerminateProcess(process.hProcess, 1);
        ::WaitForSingleObject(process.hProcess, INFINITE);
        ::CloseHandle(process.hProcess);
        judgedOutput(collected, 0);
        // A timed-out run returns only its end kind, with no text or exit code.
        CommandOutput output;
        output.end = CommandEnd::TimedOut;
        return output;
    }
    DWORD exitCode = 0;
    ::GetExitCodeProcess(process.hProcess, &exitCode);
    ::CloseHandle(process.hProcess);
    return judgedOutput(collected, static_cast<int>(exitCode));
}

}  // namespace platform
