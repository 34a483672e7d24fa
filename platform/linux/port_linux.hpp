// The platform seam (platform/platform.hpp) on Linux, for the LCDd module. The configuration
// chooses how the driver's port accesses reach the panel:
//   ppdev:  Device=/dev/parport0. The port is claimed at Open and released at Close. The data
//           and control registers are written with PPWDATA and PPWCONTROL; every read (the
//           driver's delay reads) is a status read, PPRSTATUS, since ppdev reaches no other port.
//   ioperm: Port=378. Direct port I/O with ioperm (root only), to the data and control
//           registers and, with delay reads, port 0x220, exactly as on Windows.
//   neither: nothing reaches a port; the accesses only go to the trace.
// With a trace file, every access, wait and host-call mark is also written to it.
#pragma once
#include <cstdint>
#include <string>

namespace linux_platform {

enum class PortMode { TraceOnly, Ppdev, Ioperm };

struct PortTarget {
    PortMode Mode = PortMode::TraceOnly;
    std::string Device;       // ppdev: the device file
    uint32_t PortBase = 0;    // the data register; the control register is at +2
    bool DelayReads = false;  // ioperm: also get access to the delay port 0x220
    std::string TracePath;    // empty: no trace
};

// Returns an error message for the user, empty when the port (and trace) are ready. On failure
// nothing is left open.
std::string Open(const PortTarget& target);
// Writes out the trace, then releases the port and closes everything. Safe to call when closed.
void Close();

// Records in the trace that the host is about to call the entry point with this ordinal
// (host_interface/exports.inc), so that the virtual panel names the calls.
void Mark(uint32_t ordinal);
// Writes what the trace has gathered to its file, so that it is readable while LCDd runs.
void FlushTrace();

// The first port or trace failure since Open, once; empty when there was none.
std::string TakeIoError();
// The message of an error the driver raised (platform::RaiseError) since the last call; empty
// if none.
std::string TakeRaisedError();

}  // namespace linux_platform
