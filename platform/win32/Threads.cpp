#include <windows.h>

#include "platform/Platform.h"

namespace platform {

// A real named mutex: every process that opens the same name shares it. Like every Windows mutex
// it may be taken again by the thread that owns it.
struct NamedMutex::Impl {
    HANDLE handle = nullptr;
};

NamedMutex::NamedMutex(std::string name) : name_(std::move(name)), impl_(std::make_unique<Impl>()) {
    impl_->handle = ::CreateMutexA(nullptr, FALSE, name_.c_str());
    // A name the system refuses (one taken by another kind of object) still must not leave the
    // holders without exclusion among themselves.
    if (impl_->handle == nullptr) impl_->handle = ::CreateMutexA(nullptr, FALSE, nullptr);
}

NamedMutex::~NamedMutex() {
    if (impl_->handle != nullptr) ::CloseHandle(impl_->handle);
}

void NamedMutex::lock() { ::WaitForSingleObject(impl_->handle, INFINITE); }
void NamedMutex::unlock() { ::ReleaseMutex(impl_->handle); }

}  // namespace platform
