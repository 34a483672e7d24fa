#include "platform/linux/port_linux.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>

#include <linux/ppdev.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "platform/linux/system_calls.hpp"
#include "platform/parallel_port.hpp"
#include "platform/platform.hpp"
#include "trace/mapped_trace.hpp"
#include "trace/port_access.hpp"

namespace linux_platform {
namespace {

using parallel_port::ControlRegister;
using parallel_port::DelayPort;
// The trace's clock: the machine's monotonic time in nanoseconds.
constexpr uint64_t TraceTicksPerSecond = 1'000'000'000;

PortTarget target;
bool isOpen = false;
int deviceFd = -1;
MappedTraceWriter trace;  // recording while a trace is open and has not stopped
std::optional<TraceFlusher> flusher;  // its stores to the disk every second, on a thread of its own
std::string ioError;
bool ioErrorTaken = false;
std::string raisedError;

std::string ErrnoText(int error) { return std::strerror(error); }

void NoteIoError(const std::string& message) {
    if (ioError.empty() && !ioErrorTaken) ioError = message;
}

void Record(PortAccess access) {
    if (!trace.Recording()) return;
    if (trace.Append(access, Sys.NowNs()) != MappedTraceWriter::NoRecord) return;
    // It stopped just now, at its cap or on a full disk; the session goes on without it.
    NoteIoError(trace.Stopped() == MappedTraceWriter::Stop::Cap
                    ? "the trace " + target.TracePath + " reached " + std::to_string(TraceCapBytes >> 20) +
                          " MiB: recording stopped"
                    : "cannot grow the trace " + target.TracePath +
                          (trace.Failure().empty() ? "" : " (" + trace.Failure() + ")") + ": recording stopped");
}

std::string Hex(uint32_t value) {
    char digits[8];
    std::string text(digits, std::to_chars(std::begin(digits), std::end(digits), value, 16).ptr);
    for (char& c : text) c = static_cast<char>(std::toupper(c));
    return "0x" + text;
}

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
        const char* hint = error == EPERM ? " (Port= needs root; as a member of group lp, use Device= instead)" : "";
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

std::string Open(const PortTarget& wanted) {
    Close();
    target = wanted;
    ioError.clear();
    ioErrorTaken = false;
    raisedError.clear();

    std::string error;
    if (target.Mode == PortMode::Ppdev) error = OpenDevice();
    if (target.Mode == PortMode::Ioperm) error = GetPortAccess();
    if (!error.empty()) return error;

    if (!target.TracePath.empty()) {
        // A new file each start, as the earlier "wb" gave: the writer maps only a file of its own.
        int failure = 0;
        if (std::remove(target.TracePath.c_str()) != 0 && errno != ENOENT) failure = errno;
        std::unique_ptr<TraceFile> file = failure ? nullptr : CreatePosixTraceFile(target.TracePath, failure);
        if (!file || !trace.Open(std::move(file), TraceHeader{.TicksPerSecond = TraceTicksPerSecond}, TraceCapBytes)) {
            error = "cannot write the trace " + target.TracePath + ": " +
                    (failure                   ? ErrnoText(failure)
                     : trace.Failure().empty() ? std::string("no room for it on its disk")
                                               : trace.Failure());
            if (target.Mode == PortMode::Ppdev) CloseDevice();
            if (target.Mode == PortMode::Ioperm) DropPortAccess();
            return error;
        }
        flusher.emplace(trace.SharedFile());
    }
    isOpen = true;
    return {};
}

void Close() {
    if (!isOpen) return;
    isOpen = false;
    trace.Close(TraceTicksPerSecond);
    flusher.reset();  // after a last flush of the finished file
    if (target.Mode == PortMode::Ppdev) CloseDevice();
    if (target.Mode == PortMode::Ioperm) DropPortAccess();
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
