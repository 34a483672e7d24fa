// The platform seam (platform/platform.hpp) on Linux, for the LCDd module. The configuration
// chooses how the driver's port accesses reach the panel:
//   ppdev:  Device=/dev/parport0; ioperm: Port=378. The parallel port (parallel_port_linux.hpp).
//   bridge: Device=/dev/ttyUSB0 (any device that is not a parallel port's). No port here: the
//           accesses go to the AccessSink given at Open, which the LCDd module makes of the
//           USB-serial bridge's host side (tools/lcdd/bridge_link.hpp). The platform knows the
//           sink only through this header, so nothing here reaches up into the bridge.
//   neither: nothing reaches a port; the accesses only go to the recorder.
// Every access, wait and host-call mark is also handed, as it is made, to the recorder given at
// Open: the module's trace (tools/lcdd/module_trace.hpp). The platform opens no file and sets no
// policy for one (call_recording.hpp).
//
// The module reaches the platform through this header only: Open and Close around the session,
// and every call of the driver's entry points through CallDriver.
#pragma once
#include <cstdint>
#include <string>

#include "trace/port_access.hpp"

namespace linux_platform {

enum class PortMode { TraceOnly, Ppdev, Ioperm, Bridge };

struct PortTarget {
    PortMode Mode = PortMode::TraceOnly;
    std::string Device;       // ppdev: the device file
    uint32_t PortBase = 0;    // the data register; the control register beside it (parallel_port.hpp)
    bool DelayReads = false;  // ioperm: also get access to the delay port
};

// Where the accesses go when they go on beyond the port: each access and wait as it is made,
// with the monotonic clock's time in seconds.
class AccessSink {
public:
    virtual ~AccessSink() = default;
    virtual void Access(const PortAccess& access, double seconds) = 0;
};

// Takes every access, wait and call mark as it is made; returns a message for the user when
// recording has just stopped (it then counts as an I/O failure of the call), empty otherwise.
using Recorder = std::string (*)(const PortAccess& access);

// Returns an error message for the user, empty when the port is ready. On failure nothing is
// left open. `sink`, if given, gets every access until Close; its owner keeps it alive till then.
std::string Open(const PortTarget& target, Recorder recorder = nullptr, AccessSink* sink = nullptr);
// Releases the port and lets go of the sink. Safe to call when closed.
void Close();

// What went wrong during a call of the driver: the message of an error the driver raised
// (platform::RaiseError), and the first port or recording failure since Open, given once.
// Empty when nothing did.
struct CallOutcome {
    std::string RaisedError;
    std::string IoError;
};

// The two halves of CallDriver.
void BeginCall(uint32_t ordinal);
CallOutcome EndCall();

// Calls one of the driver's entry points as a host does, marked in the trace with its ordinal
// (host_interface/exports.inc) so that the virtual panel names the calls:
//   CallDriver(LCD_InitOrdinal, [] { LCD_Init(); })
template <typename EntryPoint>
CallOutcome CallDriver(uint32_t ordinal, EntryPoint call) {
    BeginCall(ordinal);
    call();
    return EndCall();
}

}  // namespace linux_platform
