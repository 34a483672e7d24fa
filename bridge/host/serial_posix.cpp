#include "bridge/host/serial_posix.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "bridge/protocol.hpp"

namespace {

constexpr int WriteStallMs = 1000;  // a line that takes nothing for this long has failed

struct Speed {
    uint32_t Baud;
    speed_t Code;
};
constexpr Speed Speeds[] = {
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},     {115200, B115200},
    {230400, B230400},   {460800, B460800},   {500000, B500000},   {576000, B576000},   {921600, B921600},
    {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000},
    {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

constexpr const Speed* FindSpeed(uint32_t baud) {
    for (const Speed& s : Speeds) {
        if (s.Baud == baud) return &s;
    }
    return nullptr;
}

// The board's speeds (bridge/protocol.hpp, the one list) must be among termios's.
constexpr bool BoardSpeedsNamed() {
    for (const bridge::BoardBuild& build : bridge::Builds) {
        if (FindSpeed(build.Baud) == nullptr) return false;
    }
    return true;
}
static_assert(BoardSpeedsNamed());

std::string Reason(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

bool PosixSerialLine::Open(const std::string& device, uint32_t baud, std::string& error) {
    Close();
    const Speed* speed = FindSpeed(baud);
    if (!speed) {
        error = "speed " + std::to_string(baud) + " is not one a serial line takes here";
        return false;
    }
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = Reason(device.c_str());
        return false;
    }
    const auto fail = [&](std::string why) {
        error = std::move(why);
        ::close(fd);
        return false;
    };
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        return fail(errno == EWOULDBLOCK ? device + " is in use by another program" : Reason("flock"));
    }
    if (::ioctl(fd, TIOCEXCL) != 0) return fail(Reason("TIOCEXCL"));  // no open after ours succeeds, but root's
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) return fail(Reason("not a serial line"));
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS | CSIZE);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::cfsetispeed(&tio, speed->Code) != 0 || ::cfsetospeed(&tio, speed->Code) != 0 ||
        ::tcsetattr(fd, TCSANOW, &tio) != 0) {
        return fail(Reason("setting the line"));
    }
    ::tcflush(fd, TCIOFLUSH);
    fd_ = fd;
    return true;
}

void PosixSerialLine::Close() {
    if (fd_ < 0) return;
    ::close(fd_);  // the lock and the exclusive hold go with it
    fd_ = -1;
}

bool PosixSerialLine::Write(std::span<const uint8_t> bytes) {
    if (fd_ < 0) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return false;
        pollfd p{fd_, POLLOUT, 0};
        const int ready = ::poll(&p, 1, WriteStallMs);
        if (ready <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return false;
    }
    return true;
}

int PosixSerialLine::Read(std::span<uint8_t> into, int timeoutMs) {
    if (fd_ < 0) return -1;
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, timeoutMs);
    if (ready < 0) return errno == EINTR ? 0 : -1;
    if (ready == 0) return 0;
    if (p.revents & (POLLERR | POLLNVAL)) return -1;
    const ssize_t n = ::read(fd_, into.data(), into.size());
    if (n > 0) return static_cast<int>(n);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
    return -1;  // POLLHUP, or a read of nothing after it said there was something: the device has gone
}
