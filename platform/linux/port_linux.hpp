// The platform seam (platform/platform.hpp) on Linux, for the LCDd module. The configuration
// chooses how the driver's port accesses reach the panel:
//   ppdev:  Device=/dev/parport0. The port is claimed at Open and released at Close. The data
//           and control registers are written with PPWDATA and PPWCONTROL; every read (the
//           driver's delay reads) is a status read, PPRSTATUS, since ppdev reaches no other port.
//   ioperm: Port=378. Direct port I/O with ioperm (root only), to the data and control
//           registers and, with delay reads, port 0x220, exactly as on Windows.
//   neither: nothing reaches a port; the accesses only go to the recorder.
// Every access, wait and host-call mark is also handed, as it is made, to the recorder given at
// Open: the module's trace (tools/lcdd/module_trace.hpp). The platform opens no file and sets no
// policy for one.
//
// The module reaches the platform through this header only: Open and Close around the session,
// and every call of the driver's entry points through CallDriver.
#pragma once
#include <cstdint>
#include <string>

#include "trace/port_access.hpp"

namespace linux_platform {

enum class PortMode { TraceOnly, Ppdev, Ioperm };

struct PortTarget {
    PortMode Mode = PortMode::TraceOnly;
    std::string Device;       // ppdev: the device file
    uint32_t PortBase = 0;    // the data register; the control register beside it (parallel_port.hpp)
    bool DelayReads = false;  // ioperm: also get access to the delay port
};

// Takes every access, wait and call mark as it is made; returns a message for the user when
// recording has just stopped (it then counts as an I/O failure of the call), empty otherwise.
using Recorder = std::string (*)(const PortAccess& access);

// Returns an error message for the user, empty when the port is ready. On failure nothing is
// left open.
std::string Open(const PortTarget& target, Recorder recorder = nullptr);
// Releases the port and closes everything. Safe to call when closed.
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
