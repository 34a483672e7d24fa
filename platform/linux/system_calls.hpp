// The system calls the Linux platform makes, behind one table so that the native unit tests can
// record them and inject errors without touching a real port. Each returns as the system call
// does: -1 with errno set on failure.
#pragma once
#include <cstdint>

namespace linux_platform {

struct SystemCalls {
    int (*Open)(const char* path, int flags);
    int (*Close)(int fd);
    int (*Ioctl)(int fd, unsigned long request, void* argument);
    int (*Ioperm)(unsigned long from, unsigned long count, int on);
    void (*OutByte)(uint8_t value, uint16_t port);
    void (*InByte)(uint16_t port);  // the value read is never used: delay reads only take time
    void (*SleepMs)(uint32_t milliseconds);
    uint64_t (*NowNs)();  // a monotonic clock in nanoseconds: the trace's timestamps
};

// The real ones, in use unless a test puts its own in their place.
extern const SystemCalls RealSystemCalls;
extern SystemCalls Sys;

}  // namespace linux_platform
