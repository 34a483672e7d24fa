// One byte on the wire as the panel's connector sees it: the levels of the lines the driver
// drives, one step per port access, the rising clock edges that take the bits, and a timing
// diagram of it all as an SVG file (plain text, written here; no library).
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

#include "tools/trace/port_access.hpp"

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

constexpr int NoEdge = -1;     // WaveStep::Bit of a step that takes no bit of the byte
constexpr int ExtraEdge = -2;  // a rising clock edge after the byte's eighth

struct WaveStep {
    WaveStepKind Kind;
    std::size_t Position;   // index of the access in the trace
    uint32_t Value;         // the value written; milliseconds of a wait; ordinal of a mark
    ConnectorLines Lines;   // the levels after this access
    bool InByte = false;    // the byte's own access, not context before or after it
    int Bit = NoEdge;       // a rising clock edge of the byte: the bit it takes, 7 down to 0
};

struct ByteWave {
    std::size_t Index = 0;     // the byte's number in the session, from 0
    uint32_t PortBase = 0;
    ConnectorLines Before;     // the levels before the first step
    std::vector<WaveStep> Steps;
    bool IsData = false;       // pin 2 high at the byte's framing write
    uint8_t Value = 0;         // the bits taken, most significant first
    int Edges = 0;             // rising clock edges within the byte (8 is right)
    std::string Taken;         // the level of pin 1 at each edge, in order: "10000001"
    std::vector<std::string> Faults;  // what is wrong with the byte on the wire
};

// The bytes of a session as the driver frames them: a data-register write followed by rising
// clock edges begins one (a data-register write with no edge after it is a plain write). In a
// trace without protocol faults, byte N here is the panel's Nth command or data byte.
//
// Byte `n` (from 0) with up to ContextWritesBefore / ContextWritesAfter port writes either side
// of it, or nothing when the session has fewer bytes. `portBase` is the data register; the
// control register is at portBase + 2. Accesses that never reached the port (AccessFaulted) and
// writes to other ports are left out.
constexpr int ContextWritesBefore = 4;
constexpr int ContextWritesAfter = 5;
std::optional<ByteWave> FindByteWave(std::span<const PortAccess> accesses, uint32_t portBase, std::size_t n);
std::size_t CountFramedBytes(std::span<const PortAccess> accesses, uint32_t portBase);

// "command 0x81", "data 0x3F"; for a byte without exactly eight edges the bits taken, as in
// "command, bits 1010011 (7 of 8 clock edges)".
std::string ByteWaveTitle(const ByteWave& wave);

// The timing diagram: a complete SVG document.
std::string ByteWaveSvg(const ByteWave& wave);

// "byte-15.svg" for byte 15.
std::string ByteWaveFileName(std::size_t index);
