// The bridge's host side: the driver's port accesses in, frames to the board out.
//
// The accesses go through the link decoder (the one reader of the wire) and come out as bytes
// with the data-register lines they were clocked in with, data-register changes, plain
// control-register writes and waits; those are framed for the serial line (bridge/README.md)
// and sent by a writer thread of the bridge's own, with go-back-N inside the board's window.
// Beside it the bridge keeps the decoder's model of the panel, so that when the board comes
// back (plugged in again, or reset) it replays the power-up and the whole picture by itself.
//
// Use (one per process and port; the Windows DLPORTIO.DLL and the LCDd module's Device=):
//     PosixSerialLine line;                        // or the Win32 one, or a scripted one
//     Bridge bridge(line, {.Device = "/dev/ttyUSB0", .Baud = 2000000, .PortBase = 0x378});
//     bridge.Access({AccessKind::Write, 0x0E, 0, 0x378}, seconds);   // every access, with its time
//     std::string state = bridge.StateLine();
// Access may be called from any thread, one call at a time or several at once. Construct and
// destroy the bridge outside a DLL's loader lock: it starts and joins a thread.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bridge/host/serial_line.hpp"
#include "bridge/protocol.hpp"
#include "trace/port_access.hpp"

struct BridgeOptions {
    std::string Device;         // "/dev/ttyUSB0", "/dev/serial/by-id/...", "COM5"
    uint32_t Baud = bridge::DefaultBaud;  // the firmware's speed
    uint32_t PortBase = 0x378;  // the driver's data register; its control register is at + 2
    std::string LogPath;        // a small log of what happened on the line; empty: none
    int ReopenMs = 250;         // how often a missing device is tried again
    // Above ReopenMs: each failed open doubles the pause before the next, up to this; an open
    // that succeeds starts again at ReopenMs. The Windows bridge's, so that a port named for a
    // board that is not there (or is another device) is not opened over and over.
    int LongestReopenMs = 0;
    uint8_t ClockMHz = bridge::DefaultPanelClockMHz;  // the panel's clock asked of the board in the hello: 8, 4, 2 or 1
    // After the port opens, how long nothing is sent while a board reset by the opening (DTR)
    // runs its bootloader; its line (after=reset) ends the wait at once.
    int BootWaitMs = 2000;
    std::vector<std::string> Notes;  // lines for the log at the start: the host's settings ignored
    // The host sees only port accesses (a Windows port library): a gap of 0.5 ms or more between
    // two stands for a wait of the driver's. A host that passes the driver's waits as they are
    // (AccessKind::Wait: the LCDd module) sets this false, and the gaps of its own pace, however
    // long, ask nothing of the board.
    bool WaitsFromGaps = true;
    // The setting that gives the speed, for the words when no hello is answered.
    std::string SpeedSetting = "Speed";
};

// What StateLine() says, field by field.
struct BridgeState {
    std::string Device;
    uint32_t Baud = 0;
    bool Connected = false;     // the board has answered the hello and takes frames
    std::string Firmware;       // the board's line, as it last gave it; empty before it answered
    uint32_t FirmwareVersion = 0;
    uint32_t Window = 0;
    uint32_t Clock = 0;         // the panel's clock in Hz, as the board said it makes it
    uint64_t BytesSent = 0;     // every byte written to the line, frames and hellos
    uint64_t Frames = 0;        // frames acknowledged
    uint32_t Reconnects = 0;    // the board came back (plugged in again, or reset) and was replayed
    uint32_t Resets = 0;        // the board answered once, then no hello: its port closed and opened again (DTR)
    uint32_t Errors = 0;        // out-of-order answers, timeouts, noise from the board
    uint32_t Overruns = 0;      // bytes the board's receiver lost on the line since its reset, as it last said
    uint32_t Queued = 0;        // payloads (up to one frame each) not yet acknowledged, and the most there were
    uint32_t QueuedPeak = 0;
    uint64_t HostHeld = 0;      // times a call of the host's waited for the line (backpressure)
    double HeldMs = 0;          // how long the host's accesses waited in the bridge, all told
    double LongestHoldMs = 0;   // the longest one access of the host's waited in the bridge
    // The longest a payload took from the host's access that closed it (or from its leaving, for
    // one sent before it was full) to the board's acknowledgement of it: how far the panel fell
    // behind the host.
    double LongestLagMs = 0;
    uint64_t FramesSentAgain = 0;  // frames written to the line more than once (go-back, timeouts)
    std::string Problem;        // why there is no board, or the last error; empty when all is well
};

class Bridge {
public:
    Bridge(SerialLine& line, BridgeOptions options);
    // Passes on what the driver sent last, waits a bounded time for the board to take it
    // (BridgeDrainMs), stops the writer and closes the line.
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // One access of the driver, at the time it is made: the bridge's own steady clock (HostNow)
    // less the time the bridge has held its callers, so that with WaitsFromGaps a gap of 0.5 ms
    // or more before it becomes a wait on the board only where the driver made it, never where
    // the bridge held the host. With a board there it may wait while the queue is full (the host
    // is slowed to the line's pace), and a write that puts the panel into reset (the shut-down's
    // last) waits until the board has executed everything up to it, at most BridgeDrainMs: the
    // host may end the moment it returns, as after the parallel port's last write. With no
    // board it never waits.
    void Access(const PortAccess& access);
    // The same at `seconds` on a clock of the caller's (the same for every call; the tests' own):
    // the caller's time is taken as the driver's.
    void Access(const PortAccess& access, double seconds);
    // Waits until the board has executed everything passed so far, at most `timeoutMs`: true
    // when it has, false when it has not (no board, or not yet).
    bool Drain(int timeoutMs);

    BridgeState State() const;
    // "COM5 at 2000000 baud: firmware 1, window 4; 123456 bytes sent, 0 reconnects, 0 errors"
    // or, with no board, the reason: "/dev/ttyUSB0: no board: cannot open: No such file or directory".
    std::string StateLine() const;

    struct Core;

private:
    void Pass(const PortAccess& access, const double* seconds);

    std::unique_ptr<Core> core_;
};

constexpr int BridgeDrainMs = 2000;
// Whole payloads that may wait for the board's window beside the window itself: with the
// window's frames (and the one being filled) this bounds how far the host can be ahead of the
// panel, and the bridge's memory for it (bridge/host/README.md gives the time).
constexpr std::size_t BridgeQueuedPayloads = 4;  // the destructor's wait for the board to take the rest
std::string StateLine(const BridgeState& state);
// "longest hold of an access 35.2 ms, longest lag of the panel 41.0 ms, 0 frames sent again":
// how well the line kept up, for the log's last line and the benchmarks.
std::string Figures(const BridgeState& state);
