#include "bridge/host/host_thread.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>

struct HostMutex::Impl {
    std::mutex Mutex;
};
HostMutex::HostMutex() : impl_(std::make_unique<Impl>()) {}
HostMutex::~HostMutex() = default;
void HostMutex::Lock() { impl_->Mutex.lock(); }
void HostMutex::Unlock() { impl_->Mutex.unlock(); }

// A pipe, not a condition variable: LCDd closes its drivers from its signal handler, which may
// have interrupted this very thread inside Wait. A condition variable with a waiter cannot then
// be destroyed (glibc waits for the waiter, which never comes back); a pipe is just closed.
struct HostEvent::Impl {
    int Fds[2] = {-1, -1};  // without them (no descriptors left), Wait only waits its time out
};
HostEvent::HostEvent() : impl_(std::make_unique<Impl>()) {
    if (pipe2(impl_->Fds, O_CLOEXEC | O_NONBLOCK) != 0) impl_->Fds[0] = impl_->Fds[1] = -1;
}
HostEvent::~HostEvent() {
    for (const int fd : impl_->Fds) {
        if (fd >= 0) close(fd);
    }
}
void HostEvent::Set() {
    const char set = 1;
    if (impl_->Fds[1] >= 0 && write(impl_->Fds[1], &set, 1) < 0) {
        // full: it is set already
    }
}
bool HostEvent::Wait(int timeoutMs) {
    pollfd wait{impl_->Fds[0], POLLIN, 0};
    const bool set = poll(&wait, 1, timeoutMs) > 0;
    char drained[64];
    while (impl_->Fds[0] >= 0 && read(impl_->Fds[0], drained, sizeof drained) > 0) {
    }
    return set;
}

struct HostThread::Impl {
    std::thread Thread;
};
HostThread::HostThread() : impl_(std::make_unique<Impl>()) {}
HostThread::~HostThread() { Join(); }
// The thread takes no signal: a program's handler (LCDd's closes its drivers in its handler)
// runs in the program's own threads, never in the middle of this one's work.
bool HostThread::Start(void (*run)(void*), void* argument) {
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    impl_->Thread = std::thread(run, argument);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return true;
}
void HostThread::Join() {
    if (impl_->Thread.joinable()) impl_->Thread.join();
}

double HostNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
