// The signals that ask a program to end are turned into a request that the agent's end watch
// looks for.
#include <signal.h>

#include <atomic>

#include "platform/Platform.h"

namespace platform {

namespace {

// The one global here: a signal handler can reach nothing else. A lock-free atomic is safe to
// store from a handler, whichever thread it runs on. Holds the first signal that came, 0 before.
std::atomic<int> requestedSignal {0};
static_assert(std::atomic<int>::is_always_lock_free);

void noteEndRequest(int signalNumber) {
    int none = 0;
    requestedSignal.compare_exchange_strong(none, signalNumber);
}

}  // namespace

void catchEndRequests() {
    for (int signalNumber : {SIGTERM, SIGHUP, SIGINT}) {
        struct sigaction previous {};
        if (::sigaction(signalNumber, nullptr, &previous) != 0) continue;
        // nohup and the like ignore a signal on purpose.
        if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = noteEndRequest;
        sigemptyset(&action.sa_mask);
        // Reads and waits that a signal interrupts go on; the end watch looks for the request.
        action.sa_flags = SA_RESTART;
        ::sigaction(signalNumber, &action, nullptr);
    }
}

std::string_view endRequestName() {
    switch (requestedSignal.load()) {
    case 0: return {};
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    default: return "a signal";
    }
}

// Nothing waits for the end on Linux: the signal has been handled already.
void endRequestHandled() {}

}  // namespace platform
