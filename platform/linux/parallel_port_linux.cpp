#include "platform/linux/parallel_port_linux.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>

#include <linux/ppdev.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/system_calls.hpp"
#include "platform/parallel_port.hpp"
#include "text/hex_text.hpp"

namespace linux_platform {
namespace {

using parallel_port::ControlRegister;
using parallel_port::DelayPort;

// The data register to the control register: three ports from the base.
constexpr unsigned long RegisterSpan = parallel_port::ControlRegisterOffset + 1;

std::string ErrnoText(int error) { return std::strerror(error); }
std::string Hex(uint32_t value) { return "0x" + HexText(value, 1); }

}  // namespace

std::string LinuxParallelPort::Open(const PortTarget& target) {
    Close();
    target_ = target;
    std::string error;
    if (target_.Mode == PortMode::Ppdev) error = OpenDevice();
    if (target_.Mode == PortMode::Ioperm) error = GetPortAccess();
    open_ = error.empty();
    return error;
}

void LinuxParallelPort::Close() {
    if (!open_) return;
    open_ = false;
    if (target_.Mode == PortMode::Ppdev) {
        Sys.Ioctl(deviceFd_, PPRELEASE, nullptr);
        Sys.Close(deviceFd_);
        deviceFd_ = -1;
    }
    if (target_.Mode == PortMode::Ioperm) {
        Sys.Ioperm(target_.PortBase, RegisterSpan, 0);
        if (target_.DelayReads) Sys.Ioperm(DelayPort, 1, 0);
    }
}

std::string LinuxParallelPort::Write(uint32_t port, uint8_t value) {
    if (!open_) return {};
    if (target_.Mode == PortMode::Ppdev) {
        if (port == target_.PortBase) return Ppdev(PPWDATA, value, "PPWDATA");
        if (port == ControlRegister(target_.PortBase)) return Ppdev(PPWCONTROL, value, "PPWCONTROL");
        return "ppdev reaches only the data and control registers, not port " + Hex(port);
    }
    if (target_.Mode == PortMode::Ioperm) {
        if (!Reachable(port)) return "no access to port " + Hex(port);
        Sys.OutByte(value, static_cast<uint16_t>(port));
    }
    return {};
}

std::string LinuxParallelPort::Read(uint32_t port) {
    if (!open_) return {};
    if (target_.Mode == PortMode::Ppdev) return Ppdev(PPRSTATUS, 0, "PPRSTATUS");  // the only read ppdev offers on the same port
    if (target_.Mode == PortMode::Ioperm) {
        if (!Reachable(port)) return "no access to port " + Hex(port);
        Sys.InByte(static_cast<uint16_t>(port));
    }
    return {};
}

std::string LinuxParallelPort::Ppdev(unsigned long request, uint8_t value, const char* what) {
    if (Sys.Ioctl(deviceFd_, request, &value) == 0) return {};
    return std::string(what) + " on " + target_.Device + " failed: " + ErrnoText(errno);
}

std::string LinuxParallelPort::OpenDevice() {
    deviceFd_ = Sys.Open(target_.Device.c_str(), O_RDWR);
    if (deviceFd_ < 0) {
        const int error = errno;
        std::string message = "cannot open " + target_.Device + ": " + ErrnoText(error);
        if (error == EACCES || error == EPERM) message += " (is the user in group lp?)";
        if (error == ENOENT) message += " (is the module ppdev loaded?)";
        return message;
    }
    if (Sys.Ioctl(deviceFd_, PPCLAIM, nullptr) != 0) {
        const int error = errno;
        Sys.Close(deviceFd_);
        deviceFd_ = -1;
        return "cannot claim " + target_.Device + ": " + ErrnoText(error) +
               (error == EBUSY ? " (is another driver, such as lp, using the port?)" : "");
    }
    return {};
}

std::string LinuxParallelPort::GetPortAccess() {
    const std::string range = Hex(target_.PortBase) + "-" + Hex(target_.PortBase + RegisterSpan - 1);
    if (Sys.Ioperm(target_.PortBase, RegisterSpan, 1) != 0) {
        const int error = errno;
        const char* hint = error == EPERM  ? " (Port= needs root; as a member of group lp, use Device= instead)"
                           : error == ENOSYS ? " (this system offers no direct port access, as on a kernel built "
                                               "without it or a processor other than x86: use Device= instead)"
                                             : "";
        return "cannot get access to ports " + range + ": " + ErrnoText(error) + hint;
    }
    if (target_.DelayReads && Sys.Ioperm(DelayPort, 1, 1) != 0) {
        const int error = errno;
        Sys.Ioperm(target_.PortBase, RegisterSpan, 0);
        return "cannot get access to the delay port 0x220: " + ErrnoText(error);
    }
    return {};
}

bool LinuxParallelPort::Reachable(uint32_t port) const {
    return port == target_.PortBase || port == ControlRegister(target_.PortBase) ||
           (target_.DelayReads && port == DelayPort);
}

}  // namespace linux_platform
