// The serial protocol between the PC and the bridge board (bridge/README.md says what each value
// means). Shared by the firmware (avr-g++ 5.4, C++14, avr-libc: no standard C++ headers) and the
// host side (C++20), so it uses only <stdint.h> and constexpr.
#pragma once
#include <stdint.h>

namespace bridge {

constexpr uint8_t ProtocolVersion = 1;

// PC to board: A5 seq len payload[len] s1 s2.
constexpr uint8_t FrameStart = 0xA5;
constexpr unsigned FrameOverhead = 5;      // A5, seq, len, s1, s2
constexpr unsigned MaxPayload = 255;       // len is 1 to 255
constexpr unsigned MaxFrame = MaxPayload + FrameOverhead;

// The payload's operations.
constexpr uint8_t OpClockOut = 0x01;         // 01 n b1..bn: n bytes with the lines as they stand
constexpr uint8_t OpDataRegister = 0x02;     // 02 v
constexpr uint8_t OpControlRegister = 0x03;  // 03 v: written outside a byte
constexpr uint8_t OpWait = 0x04;             // 04 lo hi: (lo + 256 hi) x WaitUnitMicroseconds
constexpr uint8_t OpHello = 0x05;            // 05, alone in its frame
constexpr unsigned MaxBytesPerOp = MaxPayload - 2;  // 253: op 01's n, with the op and n in one payload
constexpr unsigned WaitUnitMicroseconds = 100;

// Board to PC.
constexpr uint8_t MsgAck = 0x06;        // 06 seq: every frame up to seq executed
constexpr uint8_t MsgNak = 0x15;        // 15 seq: out of order; seq is the one the board expects
constexpr uint8_t MsgLineStart = 0x01;  // 01 <text> 0A: the board's line
constexpr uint8_t MsgLineEnd = 0x0A;

// The board's buffer holds Window whole frames of MaxPayload; the host keeps at most that many
// unacknowledged. A frame whose seq is within DuplicateSpan behind the expected one is a repeat.
constexpr unsigned Window = 4;
constexpr unsigned DuplicateSpan = 128;

// The board's line: "C350BRIDGE version=1 cpu=16000000 baud=2000000 window=4 rejected=0 after=reset"
// (after=hello in answer to a hello). Keys in this order, separated by one space.
#define C350BRIDGE_LINE_PREFIX "C350BRIDGE"
constexpr char LinePrefix[] = C350BRIDGE_LINE_PREFIX;
constexpr char KeyVersion[] = "version";
constexpr char KeyCpu[] = "cpu";
constexpr char KeyBaud[] = "baud";
constexpr char KeyWindow[] = "window";
constexpr char KeyRejected[] = "rejected";  // frames whose execution stopped at a bad op, since reset
constexpr char KeyAfter[] = "after";
constexpr char AfterReset[] = "reset";
constexpr char AfterHello[] = "hello";
constexpr unsigned MaxLineLength = 120;  // the text between 01 and 0A

// The builds and their speeds: 2,000,000 baud at 16 MHz, 1,000,000 at 8 MHz, both exact with U2X.
constexpr uint32_t Baud16MHz = 2000000;
constexpr uint32_t Baud8MHz = 1000000;

// The frame check over seq, len and the payload, in that order.
struct Check {
    uint8_t s1 = 0;
    uint8_t s2 = 0;
    constexpr void Add(uint8_t b) {
        s1 = static_cast<uint8_t>(s1 + b);
        s2 = static_cast<uint8_t>(s2 + s1);
    }
};

// Writes one frame into `out` (room for len + FrameOverhead bytes) and returns its length; 0 when
// len is not 1 to MaxPayload.
constexpr unsigned EncodeFrame(uint8_t seq, const uint8_t* payload, unsigned len, uint8_t* out) {
    if (len < 1 || len > MaxPayload) return 0;
    Check check;
    out[0] = FrameStart;
    out[1] = seq;
    out[2] = static_cast<uint8_t>(len);
    check.Add(seq);
    check.Add(static_cast<uint8_t>(len));
    for (unsigned i = 0; i < len; ++i) {
        out[3 + i] = payload[i];
        check.Add(payload[i]);
    }
    out[3 + len] = check.s1;
    out[4 + len] = check.s2;
    return len + FrameOverhead;
}

// Whether `seq` is a repeat of a frame already executed, when `expected` is the next one due.
constexpr bool IsRepeat(uint8_t seq, uint8_t expected) {
    const uint8_t behind = static_cast<uint8_t>(expected - seq);
    return behind >= 1 && behind <= DuplicateSpan;
}

}  // namespace bridge
