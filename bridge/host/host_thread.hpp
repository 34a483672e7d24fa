// The little the bridge needs from the system to run its writer beside the host: a lock, an
// event, a thread and a steady clock. Two implementations: POSIX (the standard library's) and
// Win32 (CreateThread, critical sections and events, as on Windows XP: the win32 thread model
// of MinGW has no std::thread, and condition variables came with Vista).
#pragma once
#include <memory>

class HostMutex {
public:
    HostMutex();
    ~HostMutex();
    HostMutex(const HostMutex&) = delete;
    HostMutex& operator=(const HostMutex&) = delete;
    void Lock();
    void Unlock();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

class HostLock {
public:
    explicit HostLock(HostMutex& mutex) : mutex_(mutex) { mutex_.Lock(); }
    ~HostLock() { mutex_.Unlock(); }
    HostLock(const HostLock&) = delete;
    HostLock& operator=(const HostLock&) = delete;

private:
    HostMutex& mutex_;
};

// Auto-reset: Set wakes one waiter, or the next one to wait if none is waiting yet, so a Set
// between a check under the lock and the Wait after it is never lost.
class HostEvent {
public:
    HostEvent();
    ~HostEvent();
    HostEvent(const HostEvent&) = delete;
    HostEvent& operator=(const HostEvent&) = delete;
    void Set();
    // True when set, false after `timeoutMs`.
    bool Wait(int timeoutMs);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

class HostThread {
public:
    HostThread();
    ~HostThread();  // joins
    HostThread(const HostThread&) = delete;
    HostThread& operator=(const HostThread&) = delete;
    bool Start(void (*run)(void*), void* argument);
    void Join();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Seconds on a steady clock.
double HostNow();
