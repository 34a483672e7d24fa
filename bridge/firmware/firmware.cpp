// The bridge board's firmware: frames from the serial line, checked and executed in order, onto
// the panel's lines through the hardware SPI and four pins. bridge/README.md is the contract.
//
// A USB-serial chip puts the PC's bytes on the line back to back, read or not, and the UART's
// receiver holds two of them in UDR0's buffer (a third waits in the shift register only until the
// next start bit). So every path of the firmware runs the receiving step (RECEIVE below, written
// once) again within two byte times: in the clock-out loop for every byte, in the parser's loop,
// and through Poll between any two pieces of work elsewhere. The bed (tools/simboard) measures
// the longest gap, and loses a byte where the chip would. No interrupt runs while bytes stream:
// time is read from a timer.
//
// The receiving step stores each byte in a ring and, while the parser has caught up with the
// receiver, adds the byte into the frame's check there and then: from seq through the check's
// last byte, which leaves the check at 0 when the frame is whole. Only three bytes of a frame
// leave the step for C: its A5, its len, and its last. A frame whose check holds joins a queue
// that the main loop executes in order; a frame that fails sends the parser back to the byte
// after its A5, to parse again (Parse, behind the receiver) what has arrived since, so garbage
// or a cut-off frame costs no valid frame behind it. The only interrupts are the timer's
// overflow, a few times a second, and a receive interrupt that only wakes the processor.
#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/pgmspace.h>
#include <avr/sleep.h>

#include "bridge/protocol.hpp"

#ifndef F_CPU
#error "F_CPU: the clock in Hz, set by the build"
#endif
#define BRIDGE_TEXT_(x) #x
#define BRIDGE_TEXT(x) BRIDGE_TEXT_(x)

// What every received byte touches lives in registers of its own.
register uint8_t* rxWrite asm("r2");  // where the receiver stores the next byte
register uint8_t* keep asm("r4");     // the oldest byte still needed: the receiver never overwrites it
register uint8_t checkLow asm("r6");  // the check of the frame being parsed
register uint8_t checkHigh asm("r7");
register uint8_t remaining asm("r8");  // bytes still to add into the check before the parser looks again
register uint8_t live asm("r9");       // 1: the parser has caught up, and takes each byte as it comes
register uint8_t room asm("r10");      // bytes the receiver may store before it counts again from the ring's end and `keep`
register uint8_t overrunsNew asm("r11");  // overrun flags (DOR0) seen and not yet counted in `overruns`

namespace {

using namespace bridge;

#ifndef BRIDGE_BAUD
#error "BRIDGE_BAUD: the serial speed, set by the build from bridge/protocol.hpp's Builds"
#endif
constexpr uint32_t Baud = BRIDGE_BAUD;
static_assert(IsBuild(F_CPU, Baud), "a clock and a speed the protocol names a build for");
static_assert(F_CPU / 8 / Baud * 8 * Baud == F_CPU, "the speed must be exact with U2X");
constexpr uint16_t Ubrr = F_CPU / 8 / Baud - 1;

// Pins (bridge/README.md): PB0 select, PB1 reset, PB2 data-register bits 2-3, PD7 bits 4-7;
// the SPI's PB3 (MOSI) and PB5 (SCK); PB2 is also the SPI's SS, an output so it stays master.
constexpr uint8_t SelectPin = 1 << PB0, ResetPin = 1 << PB1, HeldPin = 1 << PB2;
constexpr uint8_t MosiPin = 1 << PB3, SckPin = 1 << PB5, UpperPin = 1 << PD7;
constexpr uint8_t SpiMode3 = (1 << SPE) | (1 << MSTR) | (1 << CPOL) | (1 << CPHA);  // MSB first

// The reset line is driven low before anything else runs (even before the C runtime clears
// memory): while the bootloader ran, the pins floated, and the guide's pull-down held it.
__attribute__((naked, used, section(".init3"))) void HoldPanelInReset() {
    PORTB = 0;
    DDRB = ResetPin;
}

// The frame check's table in flash, its two 256-byte halves each on a page of its own, so that
// an entry is found from the index in Z's low byte.
struct AlignedCheckTable {
    CheckTable Table;
} __attribute__((aligned(256)));
const AlignedCheckTable checkTable asm("bridge_check_table") PROGMEM = {MakeCheckTable()};

uint16_t CheckAddTable(uint16_t check, uint8_t b) {
    const uint8_t index = static_cast<uint8_t>((check >> 8) ^ b);
    return static_cast<uint16_t>(((check & 0xFF) ^ pgm_read_byte(&checkTable.Table.High[index])) << 8 |
                                 pgm_read_byte(&checkTable.Table.Low[index]));
}

// The ring: the host's whole window of the largest frames, and room for some noise.
#define BRIDGE_RING_SIZE 1280
constexpr uint16_t RingSize = BRIDGE_RING_SIZE;
static_assert(RingSize > Window * MaxFrame, "the ring holds the host's whole window");
// Aligned to 256 bytes and a whole number of 256-byte pages long, so that the end is found by
// the pointer's high byte alone.
static_assert(RingSize % 256 == 0, "whole pages");
uint8_t ring[RingSize] asm("bridge_ring") __attribute__((aligned(256)));
uint8_t* const ringEnd = ring + RingSize;
uint8_t* parse;  // while the parser is behind: the next byte it parses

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

uint16_t overruns;  // since reset, saturating

void CountOverruns() {
    if (!overrunsNew) return;
    const uint16_t sum = static_cast<uint16_t>(overruns + overrunsNew);
    overruns = sum < overruns ? 0xFFFF : sum;
    overrunsNew = 0;
}

// Where the parser is in a frame: between frames, in its seq and len, or in its payload and check
// (numbers, for the assembly).
#define STATE_HUNT 0
#define STATE_HEADER 1
#define STATE_BODY 2
enum class State : uint8_t { Hunt = STATE_HUNT, Header = STATE_HEADER, Body = STATE_BODY };
State state asm("bridge_state") = State::Hunt;
uint8_t* frameStart asm("bridge_frame_start");  // the A5 of the frame being parsed
uint8_t queueCount asm("bridge_queue_count");  // frames whose check held, waiting to run (the queue is below)
#define BRIDGE_FRAME_START 0xA5
#define BRIDGE_MAX_PAYLOAD 253
static_assert(BRIDGE_FRAME_START == FrameStart, "the receiving step looks for the frame's start");
static_assert(BRIDGE_MAX_PAYLOAD == MaxPayload && MaxPayload + 2 <= 255, "what follows len counts in a byte");

// How a loop with the receiving step in it ended (numbers, for the assembly).
#define RX_NOTHING 0
#define RX_FULL 1
#define RX_PARSER 2

// The receiving step, one byte if the UART has one: its overrun flag counted, the byte stored
// where the receiver stands (X: rxWrite, written back when the loop around it ends) and, while
// the parser has caught up, parsed: between frames an A5 starts a frame (the check starts, seq
// and len are counted); after len the payload and the check are counted (`remaining`); each of
// them is added into the frame's check (the table through Z). It jumps to `nothing` when the
// UART has no byte, to `full` when the ring is full (the byte stays in the UART), and to
// `parser` after a frame's last byte, or a len out of range (X is past it), for Frames. When
// `room` is used up, the tail counts it again (a few cycles, once in 255 bytes at most, or as
// often as the ring is nearly full): up to the byte before `keep`, or to the ring's end.
// Otherwise it goes on after the step, the byte taken care of: parsed, stored for the parser
// behind, or garbage between frames (freed with the next A5). The rarer part, RECEIVE_TAIL, goes
// after the loop around the step and its exits (`parser` is then a label behind it), where it
// keeps the loop's branches short. They use the local labels 1, 6 to 8 and 10 to 15. The parser behind (Parse, Frames) makes the same steps in C.
// Adds the byte in operand `byte` into the frame's check (`high`, `low`), through the table in
// flash (Z; the table's low half is the next page).
#define CHECK_ADD(byte)                                                         \
    "eor %[" byte "], %[high]\n\t"                                             \
    "mov r30, %[" byte "]\n\t"                                                 \
    "ldi r31, hi8(bridge_check_table)\n\t"                                     \
    "lpm %[high], Z\n\t"                                                       \
    "eor %[high], %[low]\n\t"                                                  \
    "inc r31\n\t"                                                              \
    "lpm %[low], Z\n\t"
// The loops that read the ring through Y (ClockOut, ParseRun): Y is the stack frame's pointer
// where the compiler needs one, so it is kept on the stack meanwhile, and no operand may live in
// it ("a": r16 to r23, "l": r2 to r15). X is the receiver's place; both are written back at 9.
#define WITH_Y_FROM(pointer)                                                    \
    "push r28\n\t"                                                             \
    "push r29\n\t"                                                             \
    "movw r28, %[" pointer "]\n\t"                                             \
    "movw r26, %[write]\n"
#define WITH_Y_BACK_TO(pointer)                                                 \
    "9:\n\t"                                                                   \
    "movw %[write], r26\n\t"                                                   \
    "movw %[" pointer "], r28\n\t"                                             \
    "pop r29\n\t"                                                              \
    "pop r28"
#define RECEIVE(nothing)                                                        \
    "lds %[in], %[ucsra]\n\t"                                                   \
    "sbrs %[in], " BRIDGE_TEXT(RXC0) "\n\t"                                     \
    "rjmp " nothing "\n\t"                                                      \
    "tst %[room]\n\t"                                                           \
    "breq 10f\n"                                                                 \
    "11:\n\t"                                                                    \
    "sbrc %[in], " BRIDGE_TEXT(DOR0) "\n\t"                                     \
    "inc %[overruns]\n\t"                                                       \
    "lds %[in], %[udr]\n\t"                                                     \
    "st X+, %[in]\n\t"                                                          \
    "dec %[room]\n\t"                                                           \
    "tst %[remaining]\n\t"                                                      \
    "breq 7f\n\t"                                                               \
    CHECK_ADD("in")                                                             \
    "dec %[remaining]\n\t"                                                      \
    "breq 8f\n"                                                                  \
    "6:\n\t"
#define RECEIVE_TAIL(parser, full)                                              \
    "10:\n\t" /* room used up: round the ring at its end, then counted again */ \
    "cpi r27, hi8(bridge_ring + " BRIDGE_TEXT(BRIDGE_RING_SIZE) ")\n\t"        \
    "brne 12f\n\t"                                                             \
    "ldi r27, hi8(bridge_ring)\n"                                              \
    "12:\n\t" /* up to keep - 1, or the ring's end when keep is behind X */    \
    "movw r30, %[keep]\n\t"                                                    \
    "sbiw r30, 1\n\t"                                                          \
    "cp r26, %A[keep]\n\t"                                                     \
    "cpc r27, %B[keep]\n\t"                                                    \
    "brcs 13f\n\t"                                                             \
    "subi r31, -(" BRIDGE_TEXT(BRIDGE_RING_SIZE) " / 256)\n\t"                 \
    "cpi r31, hi8(bridge_ring + " BRIDGE_TEXT(BRIDGE_RING_SIZE) ")\n\t"        \
    "brcs 13f\n\t"                                                             \
    "ldi r30, lo8(bridge_ring + " BRIDGE_TEXT(BRIDGE_RING_SIZE) ")\n\t"        \
    "ldi r31, hi8(bridge_ring + " BRIDGE_TEXT(BRIDGE_RING_SIZE) ")\n"          \
    "13:\n\t"                                                                  \
    "sub r30, r26\n\t"                                                         \
    "sbc r31, r27\n\t"                                                         \
    "tst r31\n\t"                                                              \
    "breq 14f\n\t" /* more than 255: 255 now, the rest at the next count */   \
    "ldi r30, 255\n"                                                           \
    "14:\n\t"                                                                  \
    "mov %[room], r30\n\t"                                                     \
    "tst %[room]\n\t"                                                          \
    "brne 15f\n\t"                                                             \
    "rjmp " full "\n" /* the ring is full */                                   \
    "15:\n\t"                                                                  \
    "lds %[in], %[ucsra]\n\t" /* its overrun flag again */                     \
    "rjmp 11b\n"                                                               \
    "7:\n\t" /* no count running */                                            \
    "tst %[live]\n\t"                                                           \
    "breq 6b\n\t" /* the parser is behind: it reads the byte later */           \
    "cpi %[in], " BRIDGE_TEXT(BRIDGE_FRAME_START) "\n\t"                        \
    "brne 6b\n\t" /* garbage between frames */                                  \
    "movw r30, r26\n\t" /* an A5: the frame starts */                           \
    "sbiw r30, 1\n\t"                                                           \
    "sts bridge_frame_start, r30\n\t"                                                     \
    "sts bridge_frame_start+1, r31\n\t"                                                   \
    "lds %[in], bridge_queue_count\n\t"                                                  \
    "tst %[in]\n\t"                                                             \
    "brne 1f\n\t"                                                               \
    "movw %[keep], r30\n" /* the garbage before it is not kept */                \
    "1:\n\t"                                                                    \
    "ldi %[in], 0xFF\n\t"                                                       \
    "mov %[high], %[in]\n\t"                                                    \
    "mov %[low], %[in]\n\t"                                                     \
    "ldi %[in], 2\n\t" /* seq and len */                                        \
    "mov %[remaining], %[in]\n\t"                                               \
    "ldi %[in], " BRIDGE_TEXT(STATE_HEADER) "\n\t"                              \
    "sts bridge_state, %[in]\n\t"                                                   \
    "rjmp 6b\n"                                                                  \
    "8:\n\t" /* a count has run out */                                          \
    "lds %[in], bridge_state\n\t"                                                   \
    "cpi %[in], " BRIDGE_TEXT(STATE_HEADER) "\n\t"                              \
    "brne " parser "\n\t" /* the frame's last byte */                           \
    "ld %[in], -X\n\t" /* len: the payload and the check follow */              \
    "adiw r26, 1\n\t"                                                           \
    "tst %[in]\n\t"                                                             \
    "breq " parser "\n\t"                                                       \
    "cpi %[in], " BRIDGE_TEXT(BRIDGE_MAX_PAYLOAD) " + 1\n\t"                    \
    "brcc " parser "\n\t"                                                       \
    "subi %[in], -2\n\t"                                                        \
    "mov %[remaining], %[in]\n\t"                                               \
    "ldi %[in], " BRIDGE_TEXT(STATE_BODY) "\n\t"                                \
    "sts bridge_state, %[in]\n\t"                                                   \
    "rjmp 6b\n\t"
#define RECEIVE_OUTPUTS                                                                                         \
    [in] "=&a"(in), [write] "+r"(rxWrite), [room] "+r"(room), [overruns] "+r"(overrunsNew),                     \
        [remaining] "+r"(remaining), [high] "+r"(checkHigh), [low] "+r"(checkLow), [keep] "+r"(keep)
#define RECEIVE_INPUTS [ucsra] "n"(_SFR_MEM_ADDR(UCSR0A)), [udr] "n"(_SFR_MEM_ADDR(UDR0)), [live] "r"(live)

// The ring is full: only noise beyond the host's window fills it. What the UART holds is dropped
// (the frame it spoils fails its check), each byte faster than the line brings one.
void Drop() {
    while (UCSR0A & (1 << RXC0)) {
        if (UCSR0A & (1 << DOR0)) ++overrunsNew;
        (void)UDR0;
    }
}

void Frames(uint8_t* at);

// After a loop with the receiving step: a full ring's bytes dropped; the receiver goes round at
// the ring's end here, so that the rest of C never sees it there; then the parser's byte.
inline void AfterReceiving(uint8_t what) {
    uint8_t* const at = rxWrite - 1;
    if (what == RX_FULL) Drop();
    if (rxWrite == ringEnd) {  // as the receiving step goes round; the room is counted at the next byte
        rxWrite = ring;
        room = 0;
    }
    if (what == RX_PARSER) Frames(at);
}

// Receives what the UART holds: its buffer's two bytes and the one behind them, and those that
// come meanwhile. A frame's end, or a frame that fails (Frames, Fail), is taken care of inside the
// loop and takes the better part of a byte's time, so a fourth byte may come while the three are
// read: stopping at three left it to wait for whatever the caller did next (162 cycles, after
// noise on the line). So it takes one more: four. (More would only move reads out of the
// clock-out's loop, where they cost nothing while the SPI shifts: 46.6 cycles a byte with eight,
// 45.1 with four, on the benchmark's stream.) The loops that stream (the clock-out, the parser
// behind) take the rest as it comes. Whether it took any.
constexpr uint8_t PollBytes = 4;

bool Poll() {
    uint8_t bytes = PollBytes;
    for (;;) {
        uint8_t in, what;
        asm volatile(
            "movw r26, %[write]\n"
            "0:\n\t"
            RECEIVE("2f")
            "dec %[bytes]\n\t"
            "brne 0b\n"
            "2:\n\t"
            "ldi %[what], " BRIDGE_TEXT(RX_NOTHING) "\n\t"
            "rjmp 9f\n"
            "3:\n\t"
            "ldi %[what], " BRIDGE_TEXT(RX_FULL) "\n\t"
            "rjmp 9f\n"
            "4:\n\t"
            "ldi %[what], " BRIDGE_TEXT(RX_PARSER) "\n\t"
            "rjmp 9f\n"
            RECEIVE_TAIL("4b", "3b")
            "9:\n\t"
            "movw %[write], r26"
            : RECEIVE_OUTPUTS, [what] "=&a"(what), [bytes] "+a"(bytes)
            : RECEIVE_INPUTS
            : "r26", "r27", "r30", "r31", "memory");
        AfterReceiving(what);
        if (what == RX_NOTHING || --bytes == 0) break;
    }
    return bytes != PollBytes;
}

// Time: timer 1 counts at F_CPU / 64 (4 us at 16 MHz, 8 us at 8 MHz), and each time it goes
// round (every 0.26 s at 16 MHz) the high half counts one. Now() counts it from the overflow
// flag, and is called far more often than that whenever the processor is awake; the overflow's
// interrupt runs only while the processor sleeps. So no interrupt ever stands between the
// receiver and its next read.
volatile uint16_t timeHigh;

ISR(TIMER1_OVF_vect, ISR_NAKED) {
    asm volatile(
        "push r24\n\t"
        "in r24, __SREG__\n\t"
        "push r24\n\t"
        "push r25\n\t"
        "lds r24, %[high]\n\t"
        "lds r25, %[high]+1\n\t"
        "adiw r24, 1\n\t"
        "sts %[high]+1, r25\n\t"
        "sts %[high], r24\n\t"
        "pop r25\n\t"
        "pop r24\n\t"
        "out __SREG__, r24\n\t"
        "pop r24\n\t"
        "reti"
        :
        : [high] "i"(&timeHigh));
}

uint32_t Now() {
    cli();
    uint16_t low = TCNT1;
    if (TIFR1 & (1 << TOV1)) {  // it went round since the last look: counted here, read again after it
        timeHigh = static_cast<uint16_t>(timeHigh + 1);
        TIFR1 = 1 << TOV1;
        low = TCNT1;
    }
    const uint16_t high = timeHigh;
    sei();
    return static_cast<uint32_t>(high) << 16 | low;
}

// Counts of the timer in `units` of WaitUnitMicroseconds (100 us): 25 a unit at 16 MHz, 12.5 at 8.
constexpr uint32_t CountsFor(uint16_t units) { return static_cast<uint32_t>(units) * (F_CPU / 320000) / 2; }
static_assert(F_CPU % 320000 == 0, "a whole number of half counts per 100 us");

// The UART as it runs: receiver and transmitter on, no interrupt (Idle adds the receiver's).
constexpr uint8_t UartOn = (1 << RXEN0) | (1 << TXEN0);

// Wakes the processor from the idle sleep, and lets the byte wait for no more than that: the
// receiver's interrupt off again (it stands while the byte waits unread) with a constant, which
// touches no flag, so nothing needs saving but the one register. Idle reads the byte next.
ISR(USART_RX_vect, ISR_NAKED) {
    asm volatile(
        "push r24\n\t"
        "ldi r24, %[on]\n\t"
        "sts %[ucsrb], r24\n\t"
        "pop r24\n\t"
        "reti"
        :
        : [on] "M"(UartOn), [ucsrb] "n"(_SFR_MEM_ADDR(UCSR0B)));
}

// The last line change, for the waits. Every test of time is the unsigned difference from a
// mark, right across the counter's wrap (every 4.77 hours at 16 MHz, 9.54 at 8) as long as the
// mark is younger than a wrap: the idle path keeps it so (AgeLineMark).
uint32_t lineMark;

void MarkLineActivity() { lineMark = Now(); }

// The longest wait a frame can ask for: a mark older than that has let every wait pass.
constexpr uint16_t LongestWaitUnits = 0xFFFF;

// Runs at least at every turn of the timer (the overflow wakes the idle sleep): the mark is
// never left older than the longest wait and that turn, however long the line stays quiet. It
// reads the clock only when the timer has gone round since it last did (the flag is up, or the
// overflow's interrupt counted it while asleep): between frames it runs on every pass of the
// main loop, and a byte that comes meanwhile must not wait for a clock read each time.
uint16_t agedAt;  // timeHigh when the mark was last aged

void AgeLineMark() {
    if (!(TIFR1 & (1 << TOV1)) && timeHigh == agedAt) return;
    const uint32_t now = Now();  // counts the turn the flag says
    Poll();  // the clock's read took its time
    agedAt = timeHigh;
    if (now - lineMark > CountsFor(LongestWaitUnits)) lineMark = now - CountsFor(LongestWaitUnits);
}

// Sleeps until a byte comes (or the timer goes round), unless a byte is already there.
void Idle() {
    cli();
    if (UCSR0A & (1 << RXC0)) {
        sei();
        return;
    }
    UCSR0B |= 1 << RXCIE0;
    TIMSK1 = 1 << TOIE1;  // the time goes on counting while asleep
    sleep_enable();
    sei();  // the instruction after sei runs before any interrupt: no wake-up is missed
    sleep_cpu();
    // Woken by a byte (the first to come after a quiet line, and two more follow it at the
    // line's pace): it is read before anything else, with the timer's interrupt off first so
    // that none comes in between.
    TIMSK1 = 0;
    Poll();
    sleep_disable();
    UCSR0B = UartOn;  // woken by the timer: no interrupt for the next byte
}

// ---- The lines ----

bool spiOn = true;       // false after a plain control-register write took the lines over
bool clockLow = false;   // the clock line's level while the SPI is off
uint8_t spiRate = 0;     // SPCR's rate bits for the panel's clock
uint8_t spiDouble = 1 << SPI2X;
uint8_t handDelay = 0;   // by hand, the turns of a delay loop in each half of a clock period
uint32_t clockHz = F_CPU / 2;

// The panel's clock: the fastest the SPI makes at or below `mhz` (its dividers are 2 to 128).
void SetClock(uint8_t mhz) {
    if (mhz == 0 || mhz > DefaultPanelClockMHz) mhz = DefaultPanelClockMHz;
    uint8_t shift = 1;  // the divider is 1 << shift; in whole MHz, which need no long arithmetic here
    constexpr uint8_t CpuMHz = F_CPU / 1000000;
    static_assert(F_CPU % 1000000 == 0 && CpuMHz <= 255, "a clock of whole MHz");
    while (shift < 7 && (CpuMHz >> shift) > mhz) ++shift;
    Poll();
    clockHz = F_CPU >> shift;
    // Dividers 2, 8, 32: SPI2X with rate 0, 1, 2; dividers 4, 16, 64, 128: rate 0, 1, 2, 3.
    spiDouble = (shift & 1) && shift < 7 ? 1 << SPI2X : 0;
    spiRate = static_cast<uint8_t>(shift < 7 ? (shift - 1) / 2 : 3);
    handDelay = static_cast<uint8_t>((1 << shift) / 8);  // a turn of the loop takes four cycles or more
    if (spiOn) {
        SPSR = spiDouble;
        SPCR = static_cast<uint8_t>(SpiMode3 | spiRate);
    }
}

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

void HalfClock() {
    for (uint8_t turns = handDelay; turns; --turns) asm volatile("nop");
}

// A byte shifted out by hand, as the port does it: for each bit, data with the clock low, then
// the clock's rise, each half of the period at least as long as the panel's clock asks. Used for
// the first byte after a plain write left the clock low, where switching the SPI on would raise
// the clock with no bit behind it.
void ShiftOutByHand(uint8_t value) {
    for (uint8_t bit = 0x80; bit; bit = static_cast<uint8_t>(bit >> 1)) {
        uint8_t b = static_cast<uint8_t>(PORTB & ~(SckPin | MosiPin));
        if (value & bit) b |= MosiPin;
        PORTB = b;
        HalfClock();
        PORTB = b | SckPin;
        HalfClock();
        Poll();
    }
    clockLow = false;
}

// ---- Messages to the host ----

void Send(uint8_t c) {
    do {
        Poll();
    } while (!(UCSR0A & (1 << UDRE0)));
    UDR0 = c;
}

// The board's line, with its check over the text as it goes.
uint16_t lineCheck;

void SendChecked(uint8_t c) {
    Poll();
    lineCheck = CheckAddTable(lineCheck, c);
    Send(c);
}

void SendText(const char* text) {
    while (*text) SendChecked(static_cast<uint8_t>(*text++));
}

// Decimal by subtraction: a division of 32 bits would keep the receiver waiting too long.
const uint32_t powersOfTen[] = {1000000000, 100000000, 10000000, 1000000, 100000, 10000, 1000, 100, 10, 1};

void SendNumber(uint32_t n) {
    bool started = false;
    for (const uint32_t power : powersOfTen) {
        Poll();
        uint8_t digit = 0;
        while (n >= power) {
            n -= power;
            ++digit;
            Poll();
        }
        if (digit || started || power == 1) {
            SendChecked(static_cast<uint8_t>('0' + digit));
            started = true;
        }
    }
}

// The check's four digits as CheckDigits writes them, one at a time: its shifts by a variable
// count, all at once, would keep the receiver waiting too long.
void SendHex(uint16_t n) {
    for (uint8_t i = 0; i < 4; ++i) {
        SendChecked(static_cast<uint8_t>(CheckDigit(static_cast<uint8_t>(n >> 12))));
        n = static_cast<uint16_t>(n << 4);
    }
}

void SendKey(const char* key) {
    SendChecked(' ');
    SendText(key);
    SendChecked('=');
}

uint16_t rejected;  // frames whose execution stopped at a bad op, since reset

void SendLine(const char* after) {
    CountOverruns();
    Send(MsgLineStart);
    lineCheck = CheckStart;
    SendText(LinePrefix);
    SendKey(KeyVersion); SendNumber(ProtocolVersion);
    SendKey(KeyCpu); SendNumber(F_CPU);
    SendKey(KeyBaud); SendNumber(Baud);
    SendKey(KeyWindow); SendNumber(Window);
    SendKey(KeyClock); SendNumber(clockHz);
    SendKey(KeyRejected); SendNumber(rejected);
    SendKey(KeyOverruns); SendNumber(overruns);
    SendKey(KeyAfter); SendText(after);
    const uint16_t check = lineCheck;
    SendKey(KeyCheck); SendHex(check);
    Send(MsgLineEnd);
}

// An acknowledgement (06 seq) or an out-of-order answer (15 seq and the overruns), with its check
// (bridge::EncodeAnswer's bytes, the check from the table: the bitwise one takes too long here).
void SendAnswer(uint8_t kind, uint8_t seq) {
    Poll();
    CountOverruns();
    const uint8_t bytes[4] = {kind, seq, static_cast<uint8_t>(overruns), static_cast<uint8_t>(overruns >> 8)};
    const uint8_t length = kind == MsgNak ? 4 : 2;
    uint16_t check = CheckStart;
    for (uint8_t i = 0; i < length; ++i) {
        check = CheckAddTable(check, bytes[i]);
        Send(bytes[i]);
    }
    Send(static_cast<uint8_t>(check >> 8));
    Send(static_cast<uint8_t>(check));
}

void Parse();

// ---- Executing a frame ----

// Clocks out n bytes from the ring at p; returns where they end.
__attribute__((noinline)) uint8_t* ClockOut(uint8_t* p, uint8_t n) {
    Poll();
    if (!spiOn) {
        if (clockLow) {
            ShiftOutByHand(*p);
            p = Advance(p);
            --n;
        }
        PORTB |= SckPin;
        SPSR = spiDouble;
        SPCR = static_cast<uint8_t>(SpiMode3 | spiRate);
        spiOn = true;
        if (!n) return p;
    }
    // The SPI is idle here (every clock-out ends when its last byte is out): the first byte goes
    // at once.
    SPDR = *p;
    p = Advance(p);
    --n;
    Poll();
    // The hot loop, written out by hand: the next byte from the ring, then the receiving step
    // until SPIF says the last byte is out, then the next SPDR write. It runs in stretches that
    // do not pass the ring's end; a byte for the parser, or a full ring, leaves it for C with the
    // byte to send loaded and not yet sent.
    while (n) {
        uint8_t stretch = static_cast<uint8_t>(ringEnd - p > n ? n : ringEnd - p);
        n = static_cast<uint8_t>(n - stretch);  // what the stretch leaves unsent comes back below
        uint8_t c, in, what;
        asm volatile(
            WITH_Y_FROM("p")
            "0:\n\t"
            "ld %[c], Y+\n"
            "2:\n\t"
            RECEIVE("3f")
            "3:\n\t"
            "in __tmp_reg__, %[spsr]\n\t"
            "sbrs __tmp_reg__, " BRIDGE_TEXT(SPIF) "\n\t"
            "rjmp 2b\n\t"  // still shifting: the receiver again
            "out %[spdr], %[c]\n\t"
            "dec %[stretch]\n\t"
            "brne 0b\n\t"
            "ldi %[what], " BRIDGE_TEXT(RX_NOTHING) "\n\t"
            "rjmp 9f\n"
            "4:\n\t"
            "ldi %[what], " BRIDGE_TEXT(RX_FULL) "\n\t"
            "rjmp 9f\n"
            "5:\n\t"
            "ldi %[what], " BRIDGE_TEXT(RX_PARSER) "\n\t"
            "rjmp 9f\n"
            RECEIVE_TAIL("5b", "4b")
            WITH_Y_BACK_TO("p")
            : RECEIVE_OUTPUTS, [c] "=&a"(c), [what] "=&a"(what), [stretch] "+a"(stretch), [p] "+l"(p)
            : RECEIVE_INPUTS, [spsr] "I"(_SFR_IO_ADDR(SPSR)), [spdr] "I"(_SFR_IO_ADDR(SPDR))
            : "r26", "r27", "r30", "r31", "memory");
        if (p == ringEnd) p = ring;
        AfterReceiving(what);
        if (what == RX_NOTHING) continue;  // the stretch is done
        Poll();  // after the parser's work
        // Out of the loop with c loaded: c goes as the loop would have sent it, then the rest.
        while (!(SPSR & (1 << SPIF))) Poll();
        SPDR = c;
        n = static_cast<uint8_t>(n + stretch - 1);
    }
    do {
        Poll();
    } while (!(SPSR & (1 << SPIF)));
    return p;
}

// Runs the payload of len bytes at p; false when it ended at a bad op.
__attribute__((noinline)) bool Execute(uint8_t* p, uint8_t len) {
    while (len) {
        Poll();
        const uint8_t op = *p;
        p = Advance(p);
        const uint8_t first = len > 1 ? *p : 0;
        const unsigned length = OpLength(op, first);
        if (length == 0 || length > len) return false;
        len = static_cast<uint8_t>(len - length);
        Poll();
        switch (op) {
            case OpClockOut:
                p = ClockOut(Advance(p), first);
                break;
            case OpDataRegister:
                SetDataRegister(first);
                p = Advance(p);
                break;
            case OpControlRegister:
                SetControlRegister(first);
                p = Advance(p);
                break;
            case OpWait: {
                p = Advance(p);
                const uint32_t wait = CountsFor(static_cast<uint16_t>(first | (*p << 8)));
                Poll();  // the multiplication took its time
                const uint32_t mark = lineMark;
                p = Advance(p);
                // No sleep here: waking for each byte that comes meanwhile would cost more
                // than a byte's time. The clock is read only while the line is quiet.
                for (;;) {
                    if (Poll()) continue;
                    if (!live) {
                        Parse();  // the frames behind this one are ready when it ends
                    } else if (Now() - mark >= wait) {
                        break;
                    }
                }
                continue;  // a wait changes no line
            }
        }
        Poll();  // a register's op took its time, and the clock's read takes more
        MarkLineActivity();
    }
    Poll();
    return true;
}

// ---- The frames ----

bool helloSeen;    // nothing runs after a reset until a hello
uint8_t expected;  // the next frame's seq

void Frame(uint8_t seq, uint8_t* payload, uint8_t len) {
    Poll();
    if (*payload == OpHello) {
        SetClock(len > 1 ? *Advance(payload) : DefaultPanelClockMHz);
        helloSeen = true;
        expected = static_cast<uint8_t>(seq + 1);
        SendLine(AfterHello);
    } else if (!helloSeen) {
        SendLine(AfterReset);
    } else if (seq == expected) {
        const bool executed = Execute(payload, len);
        Poll();  // Execute's return took its time, and the answer's start takes more
        if (!executed) ++rejected;
        expected = static_cast<uint8_t>(seq + 1);
        SendAnswer(MsgAck, seq);
    } else if (IsRepeat(seq, expected)) {
        SendAnswer(MsgAck, static_cast<uint8_t>(expected - 1));
    } else {
        SendAnswer(MsgNak, expected);
    }
}

// Frames whose check held, waiting to run: more than a window, so that only noise fills it.
// Each frame's A5 (seq, len and the payload follow it), in a ring of their own.
constexpr uint8_t QueueSize = 8;
uint8_t* queue[QueueSize];
uint8_t queueHead;

// The oldest byte still needed: the oldest frame waiting to run (the one running), else the
// frame being parsed, else nothing behind the parser.
void UpdateKeep() {
    if (queueCount) {
        keep = queue[queueHead];
    } else if (state != State::Hunt) {
        keep = frameStart;
    } else {
        keep = live ? rxWrite : parse;
    }
}

// The frame being parsed is not one: parse again from the byte after its A5, behind the receiver.
void Fail() {
    live = 0;
    state = State::Hunt;
    remaining = 0;
    parse = Advance(frameStart);
    UpdateKeep();
}

// The parser, at the bytes it must see: `at` is an A5 between frames, a frame's len (seq and
// len are in the check), or a frame's last byte (the whole frame is in the check). It runs from
// the receiving step (through Poll): it must not poll itself.
void Frames(uint8_t* at) {
    switch (state) {
        case State::Hunt:
            if (*at != FrameStart) {
                if (!queueCount) keep = Advance(at);  // garbage is not kept
                break;
            }
            frameStart = at;
            if (!queueCount) keep = at;
            checkLow = checkHigh = static_cast<uint8_t>(CheckStart);
            remaining = 2;  // seq and len
            state = State::Header;
            break;
        case State::Header: {
            const uint8_t len = *at;
            if (len == 0 || len > MaxPayload) {
                Fail();
            } else {
                remaining = static_cast<uint8_t>(len + 2);  // the payload and the check
                state = State::Body;
            }
            break;
        }
        case State::Body:
            if (checkLow || checkHigh) {
                Fail();
                break;
            }
            if (queueCount < QueueSize) {
                queue[(queueHead + queueCount) & (QueueSize - 1)] = frameStart;
                ++queueCount;
            }
            // `keep` stays: it is this frame's A5, or an older queued frame's.
            state = State::Hunt;
            break;
    }
}

// The parser behind the receiver (after a failed frame): a run of bytes to add into the check
// (up to the parser's next stop, the receiver or the ring's end), or one byte between frames.
// Once it has caught up, it takes each byte as it comes again.
void ParseRun();

void Parse() {
    if (parse == rxWrite) {
        live = 1;
    } else if (remaining) {
        ParseRun();
    } else {
        uint8_t* const at = parse;
        parse = Advance(parse);
        Frames(at);
        Poll();  // behind the receiver after noise, a frame's start takes the parser its time
    }
}

__attribute__((noinline)) void ParseRun() {
    uint8_t* const written = rxWrite;
    uint8_t* const until = written > parse ? written : ringEnd;
    uint8_t run = static_cast<uint8_t>(until - parse > remaining ? remaining : until - parse);
    const uint8_t left = static_cast<uint8_t>(remaining - run);
    uint8_t b, in, what;
    // The check's loop, written out by hand: the receiving step (storing only: `live` is 0, and
    // `remaining` is 0 meanwhile, the loop counting `run`), then the next byte into the check.
    remaining = 0;
    asm volatile(
        WITH_Y_FROM("p")
        "0:\n\t"
        RECEIVE("2f")  // behind, `live` is 0: the step only stores
        "2:\n\t"
        "ld %[b], Y+\n\t"
        CHECK_ADD("b")
        "dec %[run]\n\t"
        "brne 0b\n\t"
        "ldi %[what], " BRIDGE_TEXT(RX_NOTHING) "\n\t"
        "rjmp 9f\n"
        "3:\n\t"
        "ldi %[what], " BRIDGE_TEXT(RX_FULL) "\n\t"
        "rjmp 9f\n"
        RECEIVE_TAIL("3b", "3b")  // the parser exit is never taken: `live` is 0 here
        WITH_Y_BACK_TO("p")
        : RECEIVE_OUTPUTS, [b] "=&a"(b), [what] "=&a"(what), [run] "+a"(run), [p] "+l"(parse)
        : RECEIVE_INPUTS
        : "r26", "r27", "r30", "r31", "memory");
    remaining = static_cast<uint8_t>(left + run);  // run: what the loop left when the receiver had no room
    AfterReceiving(what);
    if (parse == ringEnd) parse = ring;
    if (!remaining) {  // the parser's stop: len, or the frame's last byte
        uint8_t* at = parse == ring ? ringEnd - 1 : parse - 1;
        Poll();  // behind, the receiver only stores: Frames' work waits for no byte
        Frames(at);
    }
    Poll();
}

// Runs the oldest frame waiting; its bytes stay kept until it is done.
void RunQueued() {
    CountOverruns();
    uint8_t* const start = queue[queueHead];
    uint8_t* const seq = Advance(start);
    uint8_t* const len = Advance(seq);
    Frame(*seq, Advance(len), *len);
    Poll();  // the answer's return took its time, and the queue's and keep's upkeep takes more
    queueHead = (queueHead + 1) & (QueueSize - 1);
    --queueCount;
    UpdateKeep();
}

// A frame left unfinished while the line has been quiet this long was cut off: it is parsed
// again as a failed one, so the frames inside it are not held up until more bytes come.
constexpr uint16_t CutOffUnits = 200;  // 20 ms

// Whether the line has been quiet for CutOffUnits since the last byte came: the watch holds
// where the receiver stood at the first look after that byte, and when. Every pass of the main
// loop that is no such look ends the watch if a byte came during it (rxSeen null: the next look
// starts a new one), so a position is only ever compared with the one before it in the same
// stretch of quiet. In one pass fewer bytes come than the ring holds (the receiver never passes
// `keep`, behind which the pass began), so a byte never goes unnoticed by landing where the last
// look left off; before, a watch kept while frames came during RunQueued could meet a new frame's
// third byte there after the ring went round, and that frame was taken as cut off.
uint8_t* rxSeen;
uint32_t rxSeenAt;

bool CutOff() {
    const uint32_t now = Now();
    if (rxSeen != rxWrite) {
        rxSeen = rxWrite;
        rxSeenAt = now;
    }
    return now - rxSeenAt >= CountsFor(CutOffUnits);
}

void Setup() {
    rxWrite = ring;
    keep = ring;
    parse = ring;
    checkLow = checkHigh = remaining = 0;
    overrunsNew = 0;
    live = 1;
    room = 0;  // counted at the first byte
    // Levels first, then outputs, so that no line dips on the way: the data register 0 (the
    // panel held in reset), the control register 0 (clock and data high).
    PORTB = SckPin | MosiPin;
    DDRB = SelectPin | ResetPin | HeldPin | MosiPin | SckPin;
    DDRD = UpperPin;
    SetClock(DefaultPanelClockMHz);

    UBRR0 = Ubrr;
    UCSR0A = 1 << U2X0;
    UCSR0C = (1 << UCSZ01) | (1 << UCSZ00);
    UCSR0B = UartOn;

    TCCR1A = 0;
    TCCR1B = (1 << CS11) | (1 << CS10);  // counting at F_CPU / 64, round at 0xFFFF
    TIMSK1 = 0;  // its overflow interrupt only while asleep (Idle)
    SMCR = 0;  // the idle sleep: the UART and the timer keep running
    sei();
}

}  // namespace

int main() {
    Setup();
    SendLine(AfterReset);
    // Each pass polls, then does one piece of work, short enough that the next poll comes
    // within a byte's time or two.
    for (;;) {
        Poll();
        if (queueCount) {
            RunQueued();  // it polls itself as it goes
        } else if (!live) {
            Parse();
        } else if (state != State::Hunt) {
            // Inside a frame the rest comes at the line's pace: no sleep, which would cost more
            // than a byte's time to wake from for each byte.
            if (!(UCSR0A & (1 << RXC0)) && CutOff()) Fail();
            continue;  // the same watch goes on
        } else {
            CountOverruns();
            AgeLineMark();  // also counts the timer going round, for a line that keeps the processor awake
            Idle();
        }
        if (rxSeen != rxWrite) rxSeen = nullptr;
    }
}
