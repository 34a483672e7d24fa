// The serial protocol between the PC and the bridge board (bridge/README.md says what each value
// means). Shared by the firmware (avr-g++ 5.4, C++14, avr-libc: no standard C++ headers) and the
// host side (C++20), so it uses only <stdint.h> and constexpr.
#pragma once
#include <stdint.h>

namespace bridge {

constexpr uint8_t ProtocolVersion = 2;

// PC to board: A5 seq len payload[len] c_hi c_lo, where c is the frame check over seq, len and
// the payload, sent high byte first (the one number not sent little-endian): the check over seq
// through c_lo is then 0, which the board tests as the bytes arrive. The envelope, the hello and
// the board's line stay the same in every version from 2 on, so that a host can always learn
// which firmware a board runs.
constexpr uint8_t FrameStart = 0xA5;
constexpr unsigned FrameOverhead = 5;      // A5, seq, len, c_hi, c_lo
// len is 1 to 253: with the two check bytes, what follows len counts in a byte, which the board's
// receiver counts down as the bytes arrive.
constexpr unsigned MaxPayload = 253;
constexpr unsigned MaxFrame = MaxPayload + FrameOverhead;

// The payload's operations.
constexpr uint8_t OpClockOut = 0x01;         // 01 n b1..bn: n bytes with the lines as they stand
constexpr uint8_t OpDataRegister = 0x02;     // 02 v
constexpr uint8_t OpControlRegister = 0x03;  // 03 v: written outside a byte
constexpr uint8_t OpWait = 0x04;             // 04 lo hi: (lo + 256 hi) x WaitUnitMicroseconds
constexpr uint8_t OpHello = 0x05;            // 05 [MHz], alone in its frame
constexpr unsigned MaxBytesPerOp = MaxPayload - 2;  // 251: op 01's n, with the op and n in one payload
constexpr unsigned WaitUnitMicroseconds = 100;

// How many payload bytes the operation starting with `op` takes, `first` being the byte after
// it (op 01's n): 0 for an op the protocol does not have or an n out of range. The one reading of
// an op's length, for the firmware, the host's writer and whoever walks a payload.
constexpr unsigned OpLength(uint8_t op, uint8_t first) {
    switch (op) {
        case OpClockOut: return first >= 1 && first <= MaxBytesPerOp ? 2u + first : 0u;
        case OpDataRegister:
        case OpControlRegister: return 2;
        case OpWait: return 3;
        default: return 0;
    }
}

// The panel's clock, the SPI's, chosen by the hello: 8, 4, 2 or 1 MHz (the board makes the
// fastest it can at or below what is asked, and says it in its line). Long or divided wires need
// a slower one.
constexpr uint8_t PanelClocksMHz[] = {8, 4, 2, 1};
constexpr uint8_t DefaultPanelClockMHz = 8;

// Board to PC, each with a check of its own so that noise cannot pass for an answer:
//   06 seq c_hi c_lo                 every frame up to and including seq executed
//   15 seq o_lo o_hi c_hi c_lo       out of order: seq is the frame the board expects; o counts the
//                                    bytes the board's receiver lost on the line (overruns) since reset
//   01 <text> 0A                     the board's line; its text ends in " check=XXXX"
// The checks cover the message's bytes before them (06 or 15 included; the line's text before
// " check="), and are sent high byte first like the frame's.
constexpr uint8_t MsgAck = 0x06;
constexpr uint8_t MsgNak = 0x15;
constexpr unsigned AckLength = 4, NakLength = 6;
constexpr uint8_t MsgLineStart = 0x01;
constexpr uint8_t MsgLineEnd = 0x0A;

// The board's buffer holds Window whole frames of MaxPayload; the host keeps at most that many
// unacknowledged. A frame whose seq is within DuplicateSpan behind the expected one is a repeat.
constexpr unsigned Window = 4;
constexpr unsigned DuplicateSpan = 128;

// The board's line: "C350BRIDGE version=2 cpu=16000000 baud=2000000 window=4 clock=8000000
// rejected=0 overruns=0 after=reset check=1A2B" (after=hello in answer to a hello). Keys in this
// order, separated by one space.
#define C350BRIDGE_LINE_PREFIX "C350BRIDGE"
constexpr char LinePrefix[] = C350BRIDGE_LINE_PREFIX;
constexpr char KeyVersion[] = "version";
constexpr char KeyCpu[] = "cpu";
constexpr char KeyBaud[] = "baud";
constexpr char KeyWindow[] = "window";
constexpr char KeyClock[] = "clock";        // the panel's clock in Hz, as the board makes it
constexpr char KeyRejected[] = "rejected";  // frames whose execution stopped at a bad op, since reset
constexpr char KeyOverruns[] = "overruns";  // bytes the receiver lost on the line (DOR0), since reset
constexpr char KeyAfter[] = "after";
constexpr char KeyCheck[] = "check";        // the line's own check, four hexadecimal digits, last
constexpr char AfterReset[] = "reset";
constexpr char AfterHello[] = "hello";
constexpr unsigned MaxLineLength = 160;  // the text between 01 and 0A

// The firmware's builds: the processor's clock, the serial speed it runs at (exact with U2X:
// F_CPU / 8 / Baud a whole number) and the name of its files (.hex, .elf). The one list of the
// speeds: the firmware's builds (bridge/firmware/CMakeLists.txt reads these lines, one build a
// line), the release's HEX files and the host's settings all come from it. 500,000 baud is for
// the CP2102, which makes neither 1,000,000 nor 2,000,000 exactly (SiLabs AN205, table 1).
struct BoardBuild {
    uint32_t Cpu;
    uint32_t Baud;
    const char* Name;
};
constexpr BoardBuild Builds[] = {
    {16000000, 2000000, "c350bridge"},
    {8000000, 1000000, "c350bridge-8mhz"},
    {16000000, 500000, "c350bridge-500k"},
    {8000000, 500000, "c350bridge-8mhz-500k"},
};
constexpr uint32_t DefaultBaud = Builds[0].Baud;
constexpr bool IsBuild(uint32_t cpu, uint32_t baud) {
    for (const BoardBuild& build : Builds) {
        if (build.Cpu == cpu && build.Baud == baud) return true;
    }
    return false;
}
constexpr bool IsBoardSpeed(uint32_t baud) {
    for (const BoardBuild& build : Builds) {
        if (build.Baud == baud) return true;
    }
    return false;
}

// The check: CRC-16/CCITT-FALSE (polynomial 1021, starting at FFFF, no final xor), byte by
// byte, most significant bit first. The firmware uses the table (two 256-byte halves), the host
// either.
constexpr uint16_t CheckStart = 0xFFFF;
constexpr uint16_t CheckAddBits(uint16_t check, uint8_t b) {
    check = static_cast<uint16_t>(check ^ (b << 8));
    for (int bit = 0; bit < 8; ++bit) {
        check = static_cast<uint16_t>(check & 0x8000 ? (check << 1) ^ 0x1021 : check << 1);
    }
    return check;
}
struct CheckTable {
    uint8_t High[256];
    uint8_t Low[256];
};
constexpr CheckTable MakeCheckTable() {
    CheckTable table{};
    for (unsigned i = 0; i < 256; ++i) {
        const uint16_t entry = CheckAddBits(0, static_cast<uint8_t>(i));
        table.High[i] = static_cast<uint8_t>(entry >> 8);
        table.Low[i] = static_cast<uint8_t>(entry);
    }
    return table;
}
// With the table: idx = high ^ b; high = low ^ High[idx]; low = Low[idx].
constexpr uint16_t CheckAdd(uint16_t check, uint8_t b) { return CheckAddBits(check, b); }
constexpr uint16_t CheckOf(const uint8_t* bytes, unsigned n, uint16_t check = CheckStart) {
    for (unsigned i = 0; i < n; ++i) check = CheckAdd(check, bytes[i]);
    return check;
}
constexpr uint8_t CheckSample[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
static_assert(CheckOf(CheckSample, 9) == 0x29B1, "CRC-16/CCITT-FALSE's own check value");

// Writes one frame into `out` (room for len + FrameOverhead bytes) and returns its length; 0 when
// len is not 1 to MaxPayload.
constexpr unsigned EncodeFrame(uint8_t seq, const uint8_t* payload, unsigned len, uint8_t* out) {
    if (len < 1 || len > MaxPayload) return 0;
    out[0] = FrameStart;
    out[1] = seq;
    out[2] = static_cast<uint8_t>(len);
    for (unsigned i = 0; i < len; ++i) out[3 + i] = payload[i];
    const uint16_t check = CheckOf(out + 1, len + 2);
    out[3 + len] = static_cast<uint8_t>(check >> 8);
    out[4 + len] = static_cast<uint8_t>(check);
    return len + FrameOverhead;
}

// The board's answers to a frame, with their checks: an acknowledgement (AckLength bytes) or,
// with `overruns`, an out-of-order answer (NakLength bytes). Returns the length written.
constexpr unsigned EncodeAnswer(uint8_t kind, uint8_t seq, uint16_t overruns, uint8_t* out) {
    unsigned length = 0;
    out[length++] = kind;
    out[length++] = seq;
    if (kind == MsgNak) {
        out[length++] = static_cast<uint8_t>(overruns);
        out[length++] = static_cast<uint8_t>(overruns >> 8);
    }
    const uint16_t check = CheckOf(out, length);
    out[length++] = static_cast<uint8_t>(check >> 8);
    out[length++] = static_cast<uint8_t>(check);
    return length;
}

// The four hexadecimal digits of the board's line's check, upper case, as the line ends.
constexpr char CheckDigit(uint8_t nibble) { return static_cast<char>(nibble < 10 ? '0' + nibble : 'A' + nibble - 10); }
constexpr void CheckDigits(uint16_t check, char* out) {
    for (int i = 0; i < 4; ++i) out[i] = CheckDigit(static_cast<uint8_t>((check >> (12 - 4 * i)) & 0xF));
}

// Whether `seq` is a repeat of a frame already executed, when `expected` is the next one due.
constexpr bool IsRepeat(uint8_t seq, uint8_t expected) {
    const uint8_t behind = static_cast<uint8_t>(expected - seq);
    return behind >= 1 && behind <= DuplicateSpan;
}

}  // namespace bridge
