// One byte on the wire as the panel's connector sees it: the levels of the lines the driver
// drives, one step per port access, and the clock edges that took the byte's bits, as the wire
// decoder found them. wave_svg.hpp draws it.
//
// At the connector the port inverts control-register bits 0 and 1: pin 1 (strobe) is NOT bit 0
// and pin 14 (auto-feed) is NOT bit 1. So pin 1 shows the serial data at its true level, pin 14
// is low while a bit is set up, and the panel takes the bit when pin 14 rises.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/panel/session.hpp"
#include "trace/port_access.hpp"

enum class LineLevel : uint8_t { Low, High, Unknown };  // Unknown: the register is not written yet

struct ConnectorLines {
    LineLevel Strobe = LineLevel::Unknown;    // pin 1: serial data
    LineLevel AutoFeed = LineLevel::Unknown;  // pin 14: serial clock
    LineLevel Select = LineLevel::Unknown;    // pin 2, data bit 0: command (low) or data (high)
    LineLevel Reset = LineLevel::Unknown;     // pin 3, data bit 1: reset, active low
    int Upper = -1;                           // pins 6-9, data bits 4-7 as a nibble; -1 unknown

    friend bool operator==(const ConnectorLines&, const ConnectorLines&) = default;
};

// Five characters: pin 1, pin 14, pin 2, pin 3 as '0', '1' or '?', then pins 6-9: '0' all low,
// '1' all high, 'x' mixed, '?' unknown. "10011" is pin 1 high, pin 14 low, pin 2 low, pins 3
// and 6-9 high.
std::string LevelText(const ConnectorLines& lines);

enum class WaveStepKind : uint8_t { DataWrite, ControlWrite, DelayRead, Wait, Mark };

constexpr int NoEdge = -1;  // WaveStep::Bit of a step that takes no bit of the byte

struct WaveStep {
    WaveStepKind Kind;
    std::size_t Position;   // index of the access in the trace
    uint32_t Value;         // the value written; milliseconds of a wait; ordinal of a mark
    ConnectorLines Lines;   // the levels after this access
    bool InByte = false;    // the byte's own access, not context before or after it
    int Bit = NoEdge;       // the clock edge that took this bit of the byte, 7 down to 0
};

struct ByteWave {
    std::size_t Index = 0;     // the byte's number in the session, from 0
    uint32_t PortBase = 0;
    ConnectorLines Before;     // the levels before the first step
    std::vector<WaveStep> Steps;
    bool IsData = false;
    uint8_t Value = 0;
    std::vector<std::string> Faults;  // the session's faults among the steps shown: "at access N: ..."
};

// Byte `n` of the session (its nth command or data byte, from 0) from its framing write to its
// last clock edge and the delay reads after it, with up to ContextWritesBefore /
// ContextWritesAfter port writes either side (a wait or mark ends the context); nothing when the
// session has fewer bytes. Accesses that never reached the port and writes to other ports are
// left out.
constexpr int ContextWritesBefore = 4;
constexpr int ContextWritesAfter = 5;
std::optional<ByteWave> FindByteWave(std::span<const PortAccess> accesses, const Session& session, std::size_t n);

// A stretch of a trace read as it streams: its accesses from `Offset` on, and the two
// registers as the accesses before it left them (-1: not written yet).
struct TraceStretch {
    std::span<const PortAccess> Accesses;
    std::size_t Offset = 0;
    int DataBefore = -1, ControlBefore = -1;
};
// Byte `n`, `byte`, from a stretch that holds it with its context; nothing if it does not.
std::optional<ByteWave> FindByteWave(const TraceStretch& stretch, const Session& session, const LinkItem& byte,
                                     std::size_t n);
// Keeps the stretch around `byte` from every access of a trace, fed in order: Reach accesses
// either side of the byte, ample for its context at any delay count a host would set.
class StretchCollector {
public:
    static constexpr std::size_t Reach = std::size_t{1} << 16;
    StretchCollector(uint32_t portBase, const LinkItem& byte);
    void Access(const PortAccess& access);
    TraceStretch Stretch() const;  // valid while the collector lives

private:
    uint32_t portBase_;
    std::size_t from_, to_, seen_ = 0;
    TraceStretch stretch_;
    std::vector<PortAccess> kept_;
};

// "command 0x81", "data 0x3F".
std::string ByteWaveTitle(const ByteWave& wave);

// "byte-15.svg" for byte 15.
std::string ByteWaveFileName(std::size_t index);
