#include "platform/linux/system_calls.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#endif

namespace linux_platform {
namespace {

int OpenFile(const char* path, int flags) { return ::open(path, flags); }
int CloseFile(int fd) { return ::close(fd); }
int Control(int fd, unsigned long request, void* argument) { return ::ioctl(fd, request, argument); }

// Direct port I/O exists only on x86; elsewhere Port= fails at init with "not supported".
#if defined(__x86_64__) || defined(__i386__)
int PortPermission(unsigned long from, unsigned long count, int on) { return ::ioperm(from, count, on); }
void Out(uint8_t value, uint16_t port) { ::outb(value, port); }
void In(uint16_t port) { static_cast<void>(::inb(port)); }
#else
int PortPermission(unsigned long, unsigned long, int) {
    errno = ENOSYS;
    return -1;
}
void Out(uint8_t, uint16_t) {}
void In(uint16_t) {}
#endif

void Sleep(uint32_t milliseconds) {
    timespec left{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

uint64_t Now() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(now.tv_nsec);
}

}  // namespace

const SystemCalls RealSystemCalls{OpenFile, CloseFile, Control, PortPermission, Out, In, Sleep, Now};
SystemCalls Sys = RealSystemCalls;

}  // namespace linux_platform
