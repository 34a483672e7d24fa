#include "bridge/host/host_thread.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

struct HostMutex::Impl {
    std::mutex Mutex;
};
HostMutex::HostMutex() : impl_(std::make_unique<Impl>()) {}
HostMutex::~HostMutex() = default;
void HostMutex::Lock() { impl_->Mutex.lock(); }
void HostMutex::Unlock() { impl_->Mutex.unlock(); }

struct HostEvent::Impl {
    std::mutex Mutex;
    std::condition_variable Changed;
    bool Set = false;
};
HostEvent::HostEvent() : impl_(std::make_unique<Impl>()) {}
HostEvent::~HostEvent() = default;
void HostEvent::Set() {
    {
        std::lock_guard lock(impl_->Mutex);
        impl_->Set = true;
    }
    impl_->Changed.notify_one();
}
bool HostEvent::Wait(int timeoutMs) {
    std::unique_lock lock(impl_->Mutex);
    const bool set = impl_->Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return impl_->Set; });
    impl_->Set = false;
    return set;
}

struct HostThread::Impl {
    std::thread Thread;
};
HostThread::HostThread() : impl_(std::make_unique<Impl>()) {}
HostThread::~HostThread() { Join(); }
bool HostThread::Start(void (*run)(void*), void* argument) {
    impl_->Thread = std::thread(run, argument);
    return true;
}
void HostThread::Join() {
    if (impl_->Thread.joinable()) impl_->Thread.join();
}

double HostNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
