// The bridge board's firmware: frames from the serial line, checked and executed in order, onto
// the panel's lines through the hardware SPI and four pins. bridge/README.md is the contract.
//
// Everything runs in one polled loop. The receiver (Poll) stores each byte in a ring as soon as
// the UART has one, wherever the firmware is (clocking bytes out, waiting, sending its line),
// and the parser takes the byte there and then: a payload byte costs two additions. A frame
// whose check holds joins a queue that the main loop executes in order; a frame that fails
// sends the parser back to the byte after its A5, to rescan what has arrived since. The only
// interrupts are a 100 us tick that measures waits and a receive interrupt that only wakes the
// processor from sleep.
#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>

#include "bridge/protocol.hpp"

#ifndef F_CPU
#error "F_CPU: the clock in Hz, set by the build"
#endif
#ifndef BRIDGE_BAUD
#error "BRIDGE_BAUD: the serial speed, set by the build"
#endif
#define BRIDGE_TEXT_(x) #x
#define BRIDGE_TEXT(x) BRIDGE_TEXT_(x)

// What every received byte touches lives in registers of its own.
register uint8_t* rxWrite asm("r2");  // where the receiver stores the next byte
register uint8_t* keep asm("r4");     // the oldest byte still needed: the receiver never overwrites it
register uint8_t sum1 asm("r6");      // the check of the frame being parsed
register uint8_t sum2 asm("r7");
register uint8_t remaining asm("r8");  // its payload bytes still to come
register uint8_t live asm("r9");       // 1: the parser takes each byte as it arrives; 0: it is rescanning

namespace {

using namespace bridge;

static_assert(F_CPU / 8 / BRIDGE_BAUD * 8 * BRIDGE_BAUD == F_CPU, "the speed must be exact with U2X");
constexpr uint16_t Ubrr = F_CPU / 8 / BRIDGE_BAUD - 1;
constexpr uint16_t TicksPer100us = F_CPU / 8 / 10000;  // timer 1 at F_CPU / 8

// Pins (bridge/README.md): PB0 select, PB1 reset, PB2 data-register bits 2-3, PD7 bits 4-7;
// the SPI's PB3 (MOSI) and PB5 (SCK); PB2 is also the SPI's SS, an output so it stays master.
constexpr uint8_t SelectPin = 1 << PB0, ResetPin = 1 << PB1, HeldPin = 1 << PB2;
constexpr uint8_t MosiPin = 1 << PB3, SckPin = 1 << PB5, UpperPin = 1 << PD7;
constexpr uint8_t SpiMode3 = (1 << SPE) | (1 << MSTR) | (1 << CPOL) | (1 << CPHA);  // MSB first, fosc/2 with SPI2X

// The ring: four frames of the largest payload with their framing, and room for some noise.
constexpr uint16_t RingSize = 1280;
static_assert(RingSize > Window * MaxFrame, "the ring holds the host's whole window");
// Aligned to 256 bytes and a whole number of 256-byte pages long, so that the end is found by
// the pointer's high byte alone.
static_assert(RingSize % 256 == 0, "whole pages");
uint8_t ring[RingSize] __attribute__((aligned(256)));

// The next position in the ring: only the high byte needs looking at.
inline uint8_t* Advance(uint8_t* p) {
    asm("adiw %0, 1\n\t"
        "cpi %B0, hi8(%1)\n\t"
        "brne 1f\n\t"
        "ldi %B0, hi8(%2)\n"
        "1:"
        : "+w"(p)
        : "i"(ring + RingSize), "i"(ring));
    return p;
}

void Byte(uint8_t c, uint8_t* at);

// Receives one byte if the UART has one. A full ring drops it: only noise beyond the host's
// window can fill it, and the frame it spoils fails its check. A payload byte is summed into the
// check there and then; any other byte goes to the parser (Byte), unless it is rescanning, which
// takes the byte from the ring later. Written out by hand: this runs for every byte on the line.
inline void Poll() {
    uint8_t c, slow;
    uint8_t* at;
    asm volatile(
        "clr %[slow]\n\t"
        "lds %[c], %[ucsra]\n\t"
        "sbrs %[c], %[rxc]\n\t"
        "rjmp 9f\n\t"
        "lds %[c], %[udr]\n\t"
        "movw r26, %[write]\n\t"  // store where the receiver stands, then see whether it may move on
        "st X+, %[c]\n\t"
        "cpi r27, hi8(%[end])\n\t"
        "brne 1f\n\t"
        "ldi r27, hi8(%[ring])\n"
        "1:\n\t"
        "cp r26, %A[keep]\n\t"
        "cpc r27, %B[keep]\n\t"
        "breq 9f\n\t"  // the ring is full: the byte is not kept
        "tst %[remaining]\n\t"
        "breq 2f\n\t"
        "add %[sum1], %[c]\n\t"
        "add %[sum2], %[sum1]\n\t"
        "dec %[remaining]\n\t"
        "movw %[write], r26\n\t"
        "rjmp 9f\n"
        "2:\n\t"
        "movw %[at], %[write]\n\t"
        "movw %[write], r26\n\t"
        "ldi %[slow], 1\n"
        "9:"
        : [c] "=&r"(c), [slow] "=&d"(slow), [at] "=&r"(at), [write] "+r"(rxWrite), [sum1] "+r"(sum1),
          [sum2] "+r"(sum2), [remaining] "+r"(remaining)
        : [ucsra] "n"(_SFR_MEM_ADDR(UCSR0A)), [udr] "n"(_SFR_MEM_ADDR(UDR0)), [rxc] "n"(RXC0),
          [keep] "r"(keep), [end] "i"(ring + RingSize), [ring] "i"(ring)
        : "r26", "r27", "memory");
    if (slow && live) Byte(c, at);
}

// Counted by the tick, in 100 us units and saturating: since the last line change or byte, and
// since the last byte received.
volatile uint16_t lineIdle;
volatile uint16_t rxIdle;
uint8_t* tickLastWrite;

ISR(TIMER1_COMPA_vect) {
    if (lineIdle != 0xFFFF) ++lineIdle;
    if (rxWrite != tickLastWrite) {
        tickLastWrite = rxWrite;
        rxIdle = 0;
    } else if (rxIdle != 0xFFFF) {
        ++rxIdle;
    }
}

// Wakes the processor from the idle sleep; the loop then polls the byte.
ISR(USART_RX_vect) { UCSR0B &= static_cast<uint8_t>(~(1 << RXCIE0)); }

void MarkLineActivity() {
    cli();
    TCNT1 = 0;
    TIFR1 = 1 << OCF1A;
    lineIdle = 0;
    sei();
}

uint16_t Read(volatile uint16_t& counter) {
    cli();
    const uint16_t value = counter;
    sei();
    return value;
}

// Sleeps until a byte comes or the tick, unless a byte is already there.
void Idle() {
    cli();
    if (UCSR0A & (1 << RXC0)) {
        sei();
        return;
    }
    UCSR0B |= 1 << RXCIE0;
    sleep_enable();
    sei();  // the instruction after sei runs before any interrupt: no wake-up is missed
    sleep_cpu();
    sleep_disable();
    UCSR0B &= static_cast<uint8_t>(~(1 << RXCIE0));  // woken by the tick: no interrupt for the next byte
}

// ---- The lines ----

bool spiOn = true;          // false after a plain control-register write took the lines over
bool clockLow = false;      // the clock line's level while the SPI is off

void SetDataRegister(uint8_t v) {
    uint8_t b = 0;
    if (v & 0x01) b |= SelectPin;
    if (v & 0x02) b |= ResetPin;
    if (v & 0x0C) b |= HeldPin;
    PORTB = static_cast<uint8_t>((PORTB & ~(SelectPin | ResetPin | HeldPin)) | b);
    if (v & 0xF0) {
        PORTD |= UpperPin;
    } else {
        PORTD &= static_cast<uint8_t>(~UpperPin);
    }
}

// The port's control register: bit 0 the data inverted, bit 1 the clock inverted (at the
// connector). With the SPI off the pins take those levels directly.
void SetControlRegister(uint8_t v) {
    if (spiOn) {
        // Hand the lines from the SPI to the port bits without a change: the clock idles high.
        PORTB |= SckPin;
        SPCR = 0;
        spiOn = false;
    }
    clockLow = (v & 0x02) != 0;
    uint8_t b = static_cast<uint8_t>(PORTB & ~(SckPin | MosiPin));
    if (!(v & 0x01)) b |= MosiPin;
    if (!clockLow) b |= SckPin;
    PORTB = b;
}

// A byte shifted out by hand, as the port does it: for each bit, data with the clock low, then
// the clock's rise. Used for the first byte after a plain write left the clock low, where
// switching the SPI on would raise the clock with no bit behind it.
void ShiftOutByHand(uint8_t value) {
    for (uint8_t bit = 0x80; bit; bit = static_cast<uint8_t>(bit >> 1)) {
        uint8_t b = static_cast<uint8_t>(PORTB & ~(SckPin | MosiPin));
        if (value & bit) b |= MosiPin;
        PORTB = b;
        PORTB = b | SckPin;
    }
    clockLow = false;
}

// ---- Messages to the host ----

void Send(uint8_t c) {
    while (!(UCSR0A & (1 << UDRE0))) Poll();
    UDR0 = c;
}

void SendText(const char* text) {
    while (*text) Send(static_cast<uint8_t>(*text++));
}

void SendNumber(uint16_t n) {
    char digits[6];
    uint8_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + n % 10);
        n /= 10;
        Poll();
    } while (n);
    while (count) Send(static_cast<uint8_t>(digits[--count]));
}

uint16_t rejected;  // frames whose execution stopped at a bad op, since reset

void SendLine(const char* after) {
    Send(MsgLineStart);
    SendText(LinePrefix);
    Send(' '); SendText(KeyVersion); Send('='); SendNumber(ProtocolVersion);
    Send(' '); SendText(KeyCpu); Send('='); SendText(BRIDGE_TEXT(F_CPU));
    Send(' '); SendText(KeyBaud); Send('='); SendText(BRIDGE_TEXT(BRIDGE_BAUD));
    Send(' '); SendText(KeyWindow); Send('='); SendNumber(Window);
    Send(' '); SendText(KeyRejected); Send('='); SendNumber(rejected);
    Send(' '); SendText(KeyAfter); Send('='); SendText(after);
    Send(MsgLineEnd);
}

// ---- Executing a frame ----

// Clocks out n bytes from the ring at p; returns where they end.
uint8_t* ClockOut(uint8_t* p, uint8_t n) {
    if (!spiOn) {
        if (clockLow) {
            ShiftOutByHand(*p);
            p = Advance(p);
            --n;
        }
        PORTB |= SckPin;
        SPCR = SpiMode3;
        spiOn = true;
        if (!n) return p;
    }
    SPDR = *p;
    p = Advance(p);
    --n;
    // The hot loop, written out by hand: the next byte from the ring, a byte from the receiver
    // into the ring and the check (as in Poll) while the SPI shifts, then the next SPDR write as
    // soon as SPIF says the last byte is out. A received byte that is not payload leaves the
    // loop for the parser, with the byte to send loaded and not yet sent.
    while (n) {
        uint8_t c, in, slow;
        uint8_t* at;
        asm volatile(
            "clr %[slow]\n"
            "0:\n\t"
            "ld %[c], Z+\n\t"
            "cpi r31, hi8(%[end])\n\t"
            "brne 1f\n\t"
            "ldi r31, hi8(%[ring])\n"
            "1:\n\t"
            "lds %[in], %[ucsra]\n\t"
            "sbrs %[in], %[rxc]\n\t"
            "rjmp 3f\n\t"
            "lds %[in], %[udr]\n\t"
            "movw r26, %[write]\n\t"
            "st X+, %[in]\n\t"
            "cpi r27, hi8(%[end])\n\t"
            "brne 2f\n\t"
            "ldi r27, hi8(%[ring])\n"
            "2:\n\t"
            "cp r26, %A[keep]\n\t"
            "cpc r27, %B[keep]\n\t"
            "breq 3f\n\t"  // the ring is full: the byte is not kept
            "tst %[remaining]\n\t"
            "breq 4f\n\t"
            "add %[sum1], %[in]\n\t"
            "add %[sum2], %[sum1]\n\t"
            "dec %[remaining]\n\t"
            "movw %[write], r26\n"
            "3:\n\t"
            "in __tmp_reg__, %[spsr]\n\t"
            "sbrs __tmp_reg__, %[spif]\n\t"
            "rjmp 3b\n\t"
            "out %[spdr], %[c]\n\t"
            "dec %[n]\n\t"
            "brne 0b\n\t"
            "rjmp 5f\n"
            "4:\n\t"
            "movw %[at], %[write]\n\t"
            "movw %[write], r26\n\t"
            "ldi %[slow], 1\n"
            "5:"
            : [c] "=&r"(c), [in] "=&r"(in), [slow] "=&d"(slow), [at] "=&r"(at), [n] "+r"(n), "+z"(p),
              [write] "+r"(rxWrite), [sum1] "+r"(sum1), [sum2] "+r"(sum2), [remaining] "+r"(remaining)
            : [ucsra] "n"(_SFR_MEM_ADDR(UCSR0A)), [udr] "n"(_SFR_MEM_ADDR(UDR0)), [rxc] "n"(RXC0),
              [spsr] "I"(_SFR_IO_ADDR(SPSR)), [spif] "n"(SPIF), [spdr] "I"(_SFR_IO_ADDR(SPDR)),
              [keep] "r"(keep), [end] "i"(ring + RingSize), [ring] "i"(ring)
            : "r26", "r27", "memory");
        if (!slow) break;
        if (live) Byte(in, at);
        while (!(SPSR & (1 << SPIF))) {
        }
        SPDR = c;
        --n;
    }
    while (!(SPSR & (1 << SPIF))) {
    }
    return p;
}

// Runs the payload of len bytes at p; false when it ended at a bad op.
bool Execute(uint8_t* p, uint8_t len) {
    while (len) {
        const uint8_t op = *p;
        p = Advance(p);
        --len;
        switch (op) {
            case OpClockOut: {
                if (len < 1) return false;
                const uint8_t n = *p;
                if (n < 1 || n > MaxBytesPerOp || n > len - 1) return false;
                p = ClockOut(Advance(p), n);
                len = static_cast<uint8_t>(len - 1 - n);
                MarkLineActivity();
                break;
            }
            case OpDataRegister:
            case OpControlRegister:
                if (len < 1) return false;
                if (op == OpDataRegister) {
                    SetDataRegister(*p);
                } else {
                    SetControlRegister(*p);
                }
                p = Advance(p);
                --len;
                MarkLineActivity();
                break;
            case OpWait: {
                if (len < 2) return false;
                const uint8_t lo = *p;
                p = Advance(p);
                const uint16_t units = static_cast<uint16_t>(lo | (*p << 8));
                p = Advance(p);
                len = static_cast<uint8_t>(len - 2);
                while (Read(lineIdle) < units) {
                    Poll();
                    Idle();
                }
                break;
            }
            default: return false;  // the hello never comes here: it is alone in its frame
        }
    }
    return true;
}

// ---- The frames ----

bool helloSeen;    // nothing runs after a reset until a hello
uint8_t expected;  // the next frame's seq

void Frame(uint8_t seq, uint8_t* payload, uint8_t len) {
    if (len == 1 && *payload == OpHello) {
        helloSeen = true;
        expected = static_cast<uint8_t>(seq + 1);
        SendLine(AfterHello);
    } else if (!helloSeen) {
        SendLine(AfterReset);
    } else if (seq == expected) {
        if (!Execute(payload, len)) ++rejected;
        expected = static_cast<uint8_t>(seq + 1);
        Send(MsgAck);
        Send(seq);
    } else if (IsRepeat(seq, expected)) {
        Send(MsgAck);
        Send(static_cast<uint8_t>(expected - 1));
    } else {
        Send(MsgNak);
        Send(expected);
    }
}

enum class State : uint8_t { Hunt, Seq, Len, S1, S2 };  // the payload is counted by `remaining`

State state = State::Hunt;
uint8_t* parse;       // while rescanning: the next byte to parse
uint8_t* frameStart;  // the A5 of the frame being parsed
uint8_t* payloadStart;
uint8_t frameSeq, frameLen, checkS1;
uint8_t rescanRemaining;  // while rescanning, the payload bytes still to come (live: `remaining`)

// Frames whose check held, waiting to run: more than a window, so that only noise fills it.
constexpr uint8_t QueueSize = 8;
struct Queued {
    uint8_t* start;
    uint8_t* payload;
    uint8_t len, seq;
};
Queued queue[QueueSize];
uint8_t queueHead, queueCount;

// The oldest byte still needed: the oldest frame waiting to run (the one running), else the
// frame being parsed, else nothing behind where the parser stands.
void UpdateKeep(uint8_t* parserAt) {
    if (queueCount) {
        keep = queue[queueHead].start;
    } else if (state != State::Hunt) {
        keep = frameStart;
    } else {
        keep = parserAt;
    }
}

// The frame being parsed is not one: rescan from the byte after its A5.
void Fail() {
    live = 0;
    state = State::Hunt;
    remaining = rescanRemaining = 0;
    parse = Advance(frameStart);
    UpdateKeep(parse);
}

// The parser, one byte at a time: `at` is where the byte lies in the ring.
void Byte(uint8_t c, uint8_t* at) {
    if (rescanRemaining) {
        sum1 = static_cast<uint8_t>(sum1 + c);
        sum2 = static_cast<uint8_t>(sum2 + sum1);
        --rescanRemaining;
        return;
    }
    switch (state) {
        case State::Hunt:
            if (c == FrameStart) {
                frameStart = at;
                state = State::Seq;
            } else if (!queueCount) {
                keep = Advance(at);
            }
            break;
        case State::Seq:
            frameSeq = c;
            sum1 = c;
            sum2 = c;
            state = State::Len;
            break;
        case State::Len:
            frameLen = c;
            sum1 = static_cast<uint8_t>(sum1 + c);
            sum2 = static_cast<uint8_t>(sum2 + sum1);
            payloadStart = Advance(at);
            if (live) {
                remaining = c;
            } else {
                rescanRemaining = c;
            }
            state = State::S1;
            break;
        case State::S1:
            checkS1 = c;
            state = State::S2;
            break;
        case State::S2:
            if (frameLen == 0 || checkS1 != sum1 || c != sum2) {
                Fail();
                break;
            }
            if (queueCount < QueueSize) {
                queue[(queueHead + queueCount) & (QueueSize - 1)] = {frameStart, payloadStart, frameLen, frameSeq};
                ++queueCount;
            }
            state = State::Hunt;
            UpdateKeep(Advance(at));
            break;
    }
}

// Parses again what arrived after a failed frame's A5, until the parser has caught up.
void Rescan() {
    while (parse != rxWrite && !live) {
        uint8_t* const at = parse;
        parse = Advance(parse);
        Byte(*at, at);
        Poll();
    }
    if (parse == rxWrite) {
        live = 1;
        remaining = rescanRemaining;
        rescanRemaining = 0;
    }
}

// Runs the oldest frame waiting; its bytes stay kept until it is done.
void RunQueued() {
    const Queued frame = queue[queueHead];
    Frame(frame.seq, frame.payload, frame.len);
    queueHead = (queueHead + 1) & (QueueSize - 1);
    --queueCount;
    UpdateKeep(live ? rxWrite : parse);
}

// A frame left unfinished while the line has been quiet this long was cut off: it is rescanned
// as a failed one, so the frames inside it are not held up until more bytes come.
constexpr uint16_t CutOffUnits = 200;  // 20 ms

// Whether the line has been quiet for CutOffUnits since the last byte the tick has seen, and
// the tick has seen the last byte (a count left from an earlier quiet spell does not count).
bool CutOff() {
    cli();
    const bool quiet = tickLastWrite == rxWrite && rxIdle >= CutOffUnits;
    sei();
    return quiet;
}

void Setup() {
    rxWrite = ring;
    keep = ring;
    parse = ring;
    sum1 = sum2 = remaining = 0;
    live = 1;
    // Levels first, then outputs, so that no line dips on the way: the data register 0, the
    // control register 0 (clock and data high).
    PORTB = SckPin | MosiPin;
    DDRB = SelectPin | ResetPin | HeldPin | MosiPin | SckPin;
    DDRD = UpperPin;
    SPSR = 1 << SPI2X;
    SPCR = SpiMode3;

    UBRR0 = Ubrr;
    UCSR0A = 1 << U2X0;
    UCSR0C = (1 << UCSZ01) | (1 << UCSZ00);
    UCSR0B = (1 << RXEN0) | (1 << TXEN0);

    OCR1A = TicksPer100us - 1;
    TCCR1A = 0;
    TCCR1B = (1 << WGM12) | (1 << CS11);  // CTC, F_CPU / 8
    TIMSK1 = 1 << OCIE1A;
    SMCR = 0;  // the idle sleep: the UART and the timer keep running
    sei();
}

}  // namespace

int main() {
    Setup();
    SendLine(AfterReset);
    for (;;) {
        Poll();
        if (queueCount) {
            RunQueued();
        } else if (!live) {
            Rescan();
        } else if (state != State::Hunt && CutOff()) {
            Fail();
        } else {
            Idle();
        }
    }
}
