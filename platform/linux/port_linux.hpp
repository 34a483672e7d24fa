// The platform seam (platform/platform.hpp) on Linux, for the LCDd module. The configuration
// chooses how the driver's port accesses reach the panel:
//   ppdev:  Device=/dev/parport0. The port is claimed at Open and released at Close. The data
//           and control registers are written with PPWDATA and PPWCONTROL; every read (the
//           driver's delay reads) is a status read, PPRSTATUS, since ppdev reaches no other port.
//   ioperm: Port=378. Direct port I/O with ioperm (root only), to the data and control
//           registers and, with delay reads, port 0x220, exactly as on Windows.
//   bridge: Device=/dev/ttyUSB0 (any device that is not a parallel port's). The accesses go to
//           the USB-serial bridge's host side (bridge/host/bridge.hpp), which reads them as the
//           panel would and sends what it finds to the board at Speed= baud, the panel clocked at Clock=; it takes the tty
//           for itself, raw, and opens it again when the board comes back after an unplug.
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

#include "bridge/protocol.hpp"
#include "trace/port_access.hpp"

namespace linux_platform {

enum class PortMode { TraceOnly, Ppdev, Ioperm, Bridge };

struct PortTarget {
    PortMode Mode = PortMode::TraceOnly;
    std::string Device;       // ppdev: the device file
    uint32_t PortBase = 0;    // the data register; the control register beside it (parallel_port.hpp)
    bool DelayReads = false;  // ioperm: also get access to the delay port
    uint32_t Speed = bridge::DefaultBaud;  // bridge: the serial line's baud
    uint8_t ClockMHz = bridge::DefaultPanelClockMHz;  // bridge: the panel's clock, asked of the board
    std::string BridgeLog;    // bridge: a small log of what happened on the line; empty: none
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

// Bridge: what has changed on the line since the last look, as its state line
// ("/dev/ttyUSB0 at 2000000 baud: no board (cannot open: ...)"), each once: in Gone, the board
// not there at the first look, gone since, or still not reachable for a reason not yet given
// (the device missing, then refused to this user, ...); in Back, the board answering again.
// Both empty when nothing changed, or with no bridge.
struct BridgeNews {
    std::string Gone;
    std::string Back;
};
BridgeNews TakeBridgeNews();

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
