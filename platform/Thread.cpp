// The standard thread serves both systems (mingw-w64 "posix" threads sit on the Windows API).
#include <atomic>
#include <system_error>
#include <thread>

#include "platform/Platform.h"

namespace platform {

struct Thread::Impl {
    std::thread thread;
    // Set as the body's very last act, so "not active" means the body can no longer touch
    // anything the caller may release next.
    std::atomic<bool> finished{false};
};

Thread::Thread() = default;

Thread::~Thread() {
    join();
    // A thread that destroys its own handle cannot wait for itself: it is let go, and its state
    // stays alive for the "finished" store it still has to make.
    if (impl_ && impl_->thread.joinable()) {
        impl_->thread.detach();
        static_cast<void>(impl_.release());
    }
}

bool Thread::start(std::function<void()> body) {
    if (!body || isActive()) return false;
    join();
    auto impl = std::make_unique<Impl>();
    Impl* state = impl.get();
    try {
        impl->thread = std::thread([state, work = std::move(body)]() {
            work();
            state->finished.store(true, std::memory_order_release);
        });
    } catch (const std::system_error&) {
        return false;
    }
    impl_ = std::move(impl);
    return true;
}

bool Thread::started() const { return impl_ != nullptr; }

bool Thread::isActive() const {
    return impl_ != nullptr && !impl_->finished.load(std::memory_order_acquire);
}

void Thread::join() {
    if (impl_ && impl_->thread.joinable() && impl_->thread.get_id() != std::this_thread::get_id()) {
        impl_->thread.join();
    }
}

}  // namespace platform
