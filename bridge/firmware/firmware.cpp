// The bridge board's firmware: frames from the serial line, checked and executed in order, onto
// the panel's lines through the hardware SPI and four pins. bridge/README.md is the contract.
//
// Everything runs in one polled loop: the receiver stores each byte in a ring as soon as the
// UART has one (Poll), wherever the firmware is (clocking bytes out, waiting, sending its
// line), and the parser walks the ring behind it. A frame runs only once its check holds; a
// frame that fails is rescanned from the byte after its A5. The only interrupts are a 100 us
// tick that measures waits and a receive interrupt that only wakes the processor from sleep.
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
uint8_t ring[RingSize];
uint8_t* const ringEnd = ring + RingSize;
uint8_t* rxWrite = ring;  // where the receiver stores the next byte
uint8_t* keep = ring;     // the oldest byte still needed: the receiver never overwrites it

inline uint8_t* Advance(uint8_t* p) { return ++p == ringEnd ? ring : p; }

// Receives one byte if the UART has one. A full ring drops it: only noise beyond the host's
// window can fill it, and the frame it spoils fails its check.
inline void Poll() {
    if (UCSR0A & (1 << RXC0)) {
        const uint8_t c = UDR0;
        uint8_t* const next = Advance(rxWrite);
        if (next != keep) {
            *rxWrite = c;
            rxWrite = next;
        }
    }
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
}

// ---- The lines ----

bool spiOn = true;          // false after a plain control-register write took the lines over
bool clockLow = false;      // the clock line's level while the SPI is off
uint8_t lineBitsPortB = 0;  // PB0-PB2 as the data register last set them

void SetDataRegister(uint8_t v) {
    uint8_t b = 0;
    if (v & 0x01) b |= SelectPin;
    if (v & 0x02) b |= ResetPin;
    if (v & 0x0C) b |= HeldPin;
    lineBitsPortB = b;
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
    while (--n) {
        const uint8_t c = *p;
        p = Advance(p);
        Poll();
        while (!(SPSR & (1 << SPIF))) {
        }
        SPDR = c;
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

enum class State : uint8_t { Hunt, Seq, Len, Payload, S1, S2 };

// The parser, one byte at a time behind the receiver.
State state = State::Hunt;
uint8_t* parse = ring;  // the next byte to parse
uint8_t* frameStart;    // the A5 of the frame being parsed
uint8_t* payloadStart;
uint8_t frameSeq, frameLen, remaining, s1, s2, sumS1;

void StartOver(uint8_t* from) {
    parse = from;
    keep = from;
    state = State::Hunt;
}

// Parses what has arrived; runs each frame whose check holds.
void ParseArrived() {
    while (parse != rxWrite) {
        if (state == State::Payload) {
            // The bulk of the line: payload bytes, summed as they pass.
            uint8_t* p = parse;
            uint8_t a = s1, b = s2, n = remaining;
            do {
                a = static_cast<uint8_t>(a + *p);
                b = static_cast<uint8_t>(b + a);
                p = Advance(p);
                Poll();
            } while (--n && p != rxWrite);
            parse = p;
            s1 = a;
            s2 = b;
            remaining = n;
            if (!n) state = State::S1;
            continue;
        }
        const uint8_t c = *parse;
        parse = Advance(parse);
        switch (state) {
            case State::Hunt:
                if (c == FrameStart) {
                    frameStart = keep;
                    s1 = s2 = 0;
                    state = State::Seq;
                } else {
                    keep = parse;
                }
                break;
            case State::Seq:
                frameSeq = c;
                s1 = c;
                s2 = c;
                state = State::Len;
                break;
            case State::Len:
                frameLen = c;
                s1 = static_cast<uint8_t>(s1 + c);
                s2 = static_cast<uint8_t>(s2 + s1);
                remaining = c;
                payloadStart = parse;
                state = c ? State::Payload : State::S1;
                break;
            case State::S1:
                sumS1 = c;
                state = State::S2;
                break;
            case State::S2:
                if (frameLen != 0 && sumS1 == s1 && c == s2) {
                    Frame(frameSeq, payloadStart, frameLen);
                    StartOver(parse);
                } else {
                    StartOver(Advance(frameStart));
                }
                break;
            case State::Payload: break;
        }
    }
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
        if (parse != rxWrite) {
            ParseArrived();
        } else if (state != State::Hunt && CutOff()) {
            StartOver(Advance(frameStart));
        } else {
            Idle();
        }
    }
}
