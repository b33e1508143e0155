// The console events that end a program (window closed, logoff, shutdown) are turned into a
// request that the agent's end watch looks for. The system ends the process when the handler
// returns, so the handler holds it until the run has ended in order, within the 5 seconds the
// system allows.
#include <windows.h>

#include <atomic>

#include "platform/Platform.h"

namespace platform {

namespace {

constexpr DWORD HandlerWaitMs = 4000;

// The handler runs on a thread of the system's and can reach only globals: the event that came
// (a lock-free atomic, -1 before any) and the event object that says the run has ended.
std::atomic<long> requestedEvent {-1};
HANDLE runEnded = nullptr;

BOOL WINAPI onEndEvent(DWORD event) {
    if (event != CTRL_CLOSE_EVENT && event != CTRL_LOGOFF_EVENT && event != CTRL_SHUTDOWN_EVENT) return FALSE;
    long none = -1;
    requestedEvent.compare_exchange_strong(none, static_cast<long>(event));
    if (runEnded != nullptr) ::WaitForSingleObject(runEnded, HandlerWaitMs);
    return TRUE;
}

}  // namespace

void catchEndRequests() {
    if (runEnded != nullptr) return;
    runEnded = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ::SetConsoleCtrlHandler(onEndEvent, TRUE);
}

std::string_view endRequestName() {
    switch (requestedEvent.load()) {
    case -1: return {};
    case CTRL_CLOSE_EVENT: return "CTRL_CLOSE_EVENT";
    case CTRL_LOGOFF_EVENT: return "CTRL_LOGOFF_EVENT";
    case CTRL_SHUTDOWN_EVENT: return "CTRL_SHUTDOWN_EVENT";
    default: return "a console event";
    }
}

void endRequestHandled() {
    if (runEnded != nullptr) ::SetEvent(runEnded);
}

}  // namespace platform
