#include <mutex>

#include "platform/Platform.h"

namespace platform {

// Windows named mutexes may be taken again by the thread that owns them; this one behaves alike,
// so code that nests two holds works the same on both systems.
struct NamedMutex::Impl {
    std::recursive_mutex mutex;
};

NamedMutex::NamedMutex(std::string name) : name_(std::move(name)), impl_(std::make_unique<Impl>()) {}
NamedMutex::~NamedMutex() = default;

void NamedMutex::lock() { impl_->mutex.lock(); }
void NamedMutex::unlock() { impl_->mutex.unlock(); }

}  // namespace platform
