#include <windows.h>

#include "bridge/host/host_thread.hpp"

struct HostMutex::Impl {
    CRITICAL_SECTION Section;
};
HostMutex::HostMutex() : impl_(std::make_unique<Impl>()) { InitializeCriticalSection(&impl_->Section); }
HostMutex::~HostMutex() { DeleteCriticalSection(&impl_->Section); }
void HostMutex::Lock() { EnterCriticalSection(&impl_->Section); }
void HostMutex::Unlock() { LeaveCriticalSection(&impl_->Section); }

struct HostEvent::Impl {
    HANDLE Event;
};
HostEvent::HostEvent() : impl_(std::make_unique<Impl>()) { impl_->Event = CreateEventW(nullptr, FALSE, FALSE, nullptr); }
HostEvent::~HostEvent() { CloseHandle(impl_->Event); }
void HostEvent::Set() { SetEvent(impl_->Event); }
bool HostEvent::Wait(int timeoutMs) {
    return WaitForSingleObject(impl_->Event, static_cast<DWORD>(timeoutMs < 0 ? 0 : timeoutMs)) == WAIT_OBJECT_0;
}

struct HostThread::Impl {
    HANDLE Thread = nullptr;
    void (*Run)(void*) = nullptr;
    void* Argument = nullptr;
};
namespace {
DWORD WINAPI ThreadStart(LPVOID parameter) {
    auto* impl = static_cast<HostThread::Impl*>(parameter);
    impl->Run(impl->Argument);
    return 0;
}
}  // namespace
HostThread::HostThread() : impl_(std::make_unique<Impl>()) {}
HostThread::~HostThread() { Join(); }
bool HostThread::Start(void (*run)(void*), void* argument) {
    impl_->Run = run;
    impl_->Argument = argument;
    impl_->Thread = CreateThread(nullptr, 0, ThreadStart, impl_.get(), 0, nullptr);
    return impl_->Thread != nullptr;
}
void HostThread::Join() {
    if (!impl_->Thread) return;
    WaitForSingleObject(impl_->Thread, INFINITE);
    CloseHandle(impl_->Thread);
    impl_->Thread = nullptr;
}

// QueryPerformanceCounter runs on every Windows from XP on.
double HostNow() {
    static const double perSecond = [] {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        return static_cast<double>(frequency.QuadPart);
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) / perSecond;
}
