#include "platform/linux/port_linux.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>

#include <linux/ppdev.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "bridge/host/bridge.hpp"
#include "bridge/host/serial_posix.hpp"
#include "platform/linux/system_calls.hpp"
#include "platform/parallel_port.hpp"
#include "platform/platform.hpp"
#include "text/hex_text.hpp"

namespace linux_platform {
namespace {

using parallel_port::ControlRegister;
using parallel_port::DelayPort;

PortTarget target;
bool isOpen = false;
int deviceFd = -1;
Recorder recorder = nullptr;
std::string ioError;
bool ioErrorTaken = false;
std::string raisedError;
std::unique_ptr<PosixSerialLine> serialLine;  // bridge: the tty, and the bridge on it
std::unique_ptr<Bridge> bridge;
bool bridgeConnected = false;
std::string bridgeProblemSaid;  // the reason last given while the board is not there

std::string ErrnoText(int error) { return std::strerror(error); }

void NoteIoError(const std::string& message) {
    if (ioError.empty() && !ioErrorTaken) ioError = message;
}

void ToBridge(const PortAccess& access) {
    if (bridge) bridge->Access(access, static_cast<double>(Sys.NowNs()) * 1e-9);
}

void Record(const PortAccess& access) {
    if (recorder == nullptr) return;
    if (std::string stopped = recorder(access); !stopped.empty()) NoteIoError(stopped);
}

std::string Hex(uint32_t value) { return "0x" + HexText(value, 1); }

void Ppdev(unsigned long request, uint8_t value, const char* what) {
    if (Sys.Ioctl(deviceFd, request, &value) != 0) {
        NoteIoError(std::string(what) + " on " + target.Device + " failed: " + ErrnoText(errno));
    }
}

std::string OpenDevice() {
    deviceFd = Sys.Open(target.Device.c_str(), O_RDWR);
    if (deviceFd < 0) {
        const int error = errno;
        std::string message = "cannot open " + target.Device + ": " + ErrnoText(error);
        if (error == EACCES || error == EPERM) message += " (is the user in group lp?)";
        if (error == ENOENT) message += " (is the module ppdev loaded?)";
        return message;
    }
    if (Sys.Ioctl(deviceFd, PPCLAIM, nullptr) != 0) {
        const int error = errno;
        Sys.Close(deviceFd);
        deviceFd = -1;
        return "cannot claim " + target.Device + ": " + ErrnoText(error) +
               (error == EBUSY ? " (is another driver, such as lp, using the port?)" : "");
    }
    return {};
}

void CloseDevice() {
    if (deviceFd < 0) return;
    Sys.Ioctl(deviceFd, PPRELEASE, nullptr);
    Sys.Close(deviceFd);
    deviceFd = -1;
}

// The data register to the control register: three ports from the base.
constexpr unsigned long RegisterSpan = parallel_port::ControlRegisterOffset + 1;

std::string GetPortAccess() {
    const std::string range = Hex(target.PortBase) + "-" + Hex(target.PortBase + RegisterSpan - 1);
    if (Sys.Ioperm(target.PortBase, RegisterSpan, 1) != 0) {
        const int error = errno;
        const char* hint = error == EPERM  ? " (Port= needs root; as a member of group lp, use Device= instead)"
                           : error == ENOSYS ? " (this system offers no direct port access, as on a kernel built "
                                               "without it or a processor other than x86: use Device= instead)"
                                             : "";
        return "cannot get access to ports " + range + ": " + ErrnoText(error) + hint;
    }
    if (target.DelayReads && Sys.Ioperm(DelayPort, 1, 1) != 0) {
        const int error = errno;
        Sys.Ioperm(target.PortBase, RegisterSpan, 0);
        return "cannot get access to the delay port 0x220: " + ErrnoText(error);
    }
    return {};
}

void DropPortAccess() {
    Sys.Ioperm(target.PortBase, RegisterSpan, 0);
    if (target.DelayReads) Sys.Ioperm(DelayPort, 1, 0);
}

bool Reachable(uint32_t port) {
    return port == target.PortBase || port == ControlRegister(target.PortBase) || (target.DelayReads && port == DelayPort);
}

}  // namespace

std::string Open(const PortTarget& wanted, Recorder wantedRecorder) {
    Close();
    target = wanted;
    ioError.clear();
    ioErrorTaken = false;
    raisedError.clear();

    std::string error;
    if (target.Mode == PortMode::Ppdev) error = OpenDevice();
    if (target.Mode == PortMode::Ioperm) error = GetPortAccess();
    if (!error.empty()) return error;
    if (target.Mode == PortMode::Bridge) {
        // No board is no error: the bridge feeds its model and keeps looking for the board.
        serialLine = std::make_unique<PosixSerialLine>();
        bridge = std::make_unique<Bridge>(
            *serialLine, BridgeOptions{.Device = target.Device,
                                       .Baud = target.Speed,
                                       .PortBase = target.PortBase,
                                       .LogPath = target.BridgeLog,
                                       .ClockMHz = target.ClockMHz,
                                       .WaitsFromGaps = false});
        bridgeConnected = false;
        bridgeProblemSaid.clear();
    }
    recorder = wantedRecorder;
    isOpen = true;
    return {};
}

void Close() {
    if (!isOpen) return;
    isOpen = false;
    recorder = nullptr;
    if (target.Mode == PortMode::Ppdev) CloseDevice();
    if (target.Mode == PortMode::Ioperm) DropPortAccess();
    bridge.reset();  // the board gets what the driver sent last first, for a bounded time
    serialLine.reset();
}

BridgeNews TakeBridgeNews() {
    if (!bridge) return {};
    const BridgeState state = bridge->State();
    BridgeNews news;
    if (state.Connected) {
        if (!bridgeConnected) news.Back = StateLine(state);
        bridgeProblemSaid.clear();
    } else if (bridgeConnected || state.Problem != bridgeProblemSaid) {
        // Each reason of its own: after an unplug the device is first missing, then perhaps
        // there but refused to LCDd's user, and only the second says what to do.
        news.Gone = StateLine(state);
        bridgeProblemSaid = state.Problem;
    }
    bridgeConnected = state.Connected;
    return news;
}

void BeginCall(uint32_t ordinal) { Record({AccessKind::Mark, 0, 0, ordinal}); }

CallOutcome EndCall() {
    CallOutcome outcome{std::exchange(raisedError, {}), std::exchange(ioError, {})};
    if (!outcome.IoError.empty()) ioErrorTaken = true;
    return outcome;
}

}  // namespace linux_platform

namespace platform {

using namespace linux_platform;

void WritePort(uint32_t port, uint8_t value) {
    Record({AccessKind::Write, value, 0, port});
    if (!isOpen) return;
    ToBridge({AccessKind::Write, value, 0, port});
    if (target.Mode == PortMode::Ppdev) {
        if (port == target.PortBase) {
            Ppdev(PPWDATA, value, "PPWDATA");
        } else if (port == ControlRegister(target.PortBase)) {
            Ppdev(PPWCONTROL, value, "PPWCONTROL");
        } else {
            NoteIoError("ppdev reaches only the data and control registers, not port " + Hex(port));
        }
    } else if (target.Mode == PortMode::Ioperm) {
        if (Reachable(port)) {
            Sys.OutByte(value, static_cast<uint16_t>(port));
        } else {
            NoteIoError("no access to port " + Hex(port));
        }
    }
}

void ReadPort(uint32_t port) {
    Record({AccessKind::Read, 0, 0, port});
    if (!isOpen) return;
    ToBridge({AccessKind::Read, 0, 0, port});
    if (target.Mode == PortMode::Ppdev) {
        Ppdev(PPRSTATUS, 0, "PPRSTATUS");  // the only read ppdev offers on the same port
    } else if (target.Mode == PortMode::Ioperm) {
        if (Reachable(port)) {
            Sys.InByte(static_cast<uint16_t>(port));
        } else {
            NoteIoError("no access to port " + Hex(port));
        }
    }
}

void Wait(uint32_t milliseconds) {
    Record({AccessKind::Wait, 0, 0, milliseconds});
    if (isOpen) ToBridge({AccessKind::Wait, 0, 0, milliseconds});
    Sys.SleepMs(milliseconds);
}

// Nothing raises a fault here: a failed ioctl returns an error and is reported, so every bit
// is shifted in one go.
void RunBitsGuarded(BitShifter shift, uint32_t value) {
    int32_t cursor = 7;
    shift(value, &cursor);
}

void RaiseError(const char* message) { raisedError = message; }

}  // namespace platform
