// The simulated bridge board: the firmware ELF in libsimavr as an ATmega328P, bytes into and
// out of its UART, and its pins recorded through the PinAdapter. Used by the bed (c350simboard),
// the firmware's tests and its benchmark, so that all three run the board the same way.
#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "pin_adapter.hpp"

struct avr_t;
struct avr_irq_t;
struct avr_uart_t;
struct avr_spi_t;

class Board {
public:
    // Loads the ELF (none: an erased flash); nullptr with a reason in `error` when it cannot.
    static std::unique_ptr<Board> Load(const std::string& elf, uint32_t frequency, std::string& error);
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // Runs one instruction (or one sleep up to the next event), with the serial line up to now.
    // False once the simulated processor has stopped or crashed.
    bool Step();
    // Runs until `cycles` more cycles have passed.
    bool Run(uint64_t cycles);
    // A long quiet on the line: `cycles` more, as fast as the simulator goes (not held to the
    // wall's clock, which is tied to it afresh at the end). `goOn`, asked every 65,536
    // instructions, may end it early (the host has something to send).
    bool Idle(uint64_t cycles, const std::function<bool()>& goOn = {});

    // The line from the PC, as a USB-serial chip drives it: the bytes go out back to back at the
    // UART's own speed (UBRR0, U2X0), whether or not the firmware has read the ones before.
    // `senderBaud`: the PC's speed for the port (0: the UART's own); at another speed the bytes
    // arrive as noise.
    void Send(const std::vector<uint8_t>& bytes, uint32_t senderBaud = 0);
    std::size_t Queued() const { return input_.size(); }
    // What the board has said and the way back has delivered since the last call.
    std::vector<uint8_t> TakeOutput();
    // A bootloader from an Intel HEX file, placed where it says, and the reset vector set to its
    // start, as the BOOTRST fuse does on an Arduino's chip. Empty when it loaded, else why not.
    std::string LoadBootloader(const std::string& hex);
    // The reset button, or DTR's pulse when the PC opens the port (the pins keep what they had
    // until the firmware sets them): MCUSR says an external reset.
    void Reset();
    // A loss of power: what the chip still held for the line is dropped as well; MCUSR says a
    // power-on reset.
    void PowerCycle();
    // The flash as it is now (what a bootloader has written into it included).
    std::vector<uint8_t> Flash() const;

    uint64_t Cycle() const;
    uint32_t Frequency() const { return frequency_; }
    bool Sleeping() const;
    // The benchmark's measure of the firmware's own work: the receiver has the next byte as soon
    // as the firmware has read the last one, so the firmware never waits for the line.
    void SetUnpaced(bool on) { unpaced_ = on; }
    // A line that runs faster than the UART is set for (bytes every `cycles`; 0: the UART's own
    // speed): no chip does this; it makes the receiver overrun, to show that overruns are seen.
    void SetLinePace(uint64_t cycles) { linePace_ = cycles; }
    // The way back: the USB-serial chip passes what the board says on in packets, `cycles` after
    // a packet's first byte (FTDI's latency timer) or once it holds 62 bytes. 0: at once.
    void SetReturnLatency(uint64_t cycles) { returnLatency_ = cycles; }
    // Simulated time held to the wall's (the bed serving a real host), or none (tests and benchmark).
    void SetRealTimeSleep(bool on);
    // With real time: the most the simulation fell behind the wall's clock (a machine too busy to
    // run it at the chip's pace), in ms.
    static double LongestBehindWallMs();

    // The receiver as the firmware met it: every byte that reached it; every byte lost (it
    // waited in the shift register behind two unread ones in UDR0's buffer when the next start
    // bit came); the overrun flags (DOR0) handed to the firmware; bytes sent while the receiver
    // was off; and the longest wait of a byte from its arrival to its read from UDR0 (behind
    // unread ones it waits for them too: a byte lost means one waited more than two byte
    // times), with where that read and the one before it were.
    struct LineFigures {
        uint64_t Received = 0, Lost = 0, OverrunFlags = 0, Unheard = 0;
        uint64_t LongestGap = 0, LongestGapAt = 0;       // cycles; the cycle of the read that ended it
        uint32_t LongestGapPc = 0, LongestGapFromPc = 0;  // byte addresses of that read and the one before
        // Clock edges while the firmware did not drive the reset line (an input: the wiring's
        // pull-down holds the panel in reset), which the pins' recording leaves out.
        uint64_t EdgesHeldInReset = 0;
        uint64_t Garbled = 0;  // bytes of noise made from bytes sent at another speed
        uint64_t NoiseLost = 0;  // of those, lost as bytes are (not counted in Lost: no byte of the PC's)
    };
    const LineFigures& Line() const { return line_; }
    // The bootloader's part: the times it waited (after an external reset: for a flasher, or
    // serving one) and its time in those, and the times it started the program.
    struct BootFigures {
        uint64_t Waits = 0, WaitCycles = 0, Starts = 0;
    };
    const BootFigures& Boot() const { return boot_; }
    bool HasBootloader() const { return bootStart_ != 0; }
    // The UART's byte time as it is set now, in cycles: ten bits (start, eight data, stop).
    uint64_t ByteCycles() const;

    PinAdapter Pins;

private:
    bool realTime_ = false;
    bool wallAnchored_ = false;
    std::chrono::steady_clock::time_point wallStart_;
    uint64_t wallCycleStart_ = 0;
    static uint64_t WallTick(avr_t* avr, uint64_t when, void* param);
    bool LineQuiet() const;
    bool lineShownQuiet_ = false;
    Board() = default;
    static void OnUartOutput(avr_irq_t* irq, uint32_t value, void* param);
    static void OnPin(avr_irq_t* irq, uint32_t value, void* param);
    static void OnSpdrWrite(avr_t* avr, uint16_t addr, uint8_t value, void* param);
    static uint8_t OnUdrRead(avr_t* avr, uint16_t addr, void* param);
    static uint64_t SpiDone(avr_t* avr, uint64_t when, void* param);
    static uint64_t LineEvent(avr_t* avr, uint64_t when, void* param);
    void PinChanged(int which, bool level);
    void RunLine();  // the line, the receiver and the way back, up to now
    void Arrive(uint16_t value, uint64_t cycle);
    void AfterReset();
    void CountBoot();
    void EndBootPass(bool started);
    void ShowReceiver();  // RXC0 (and its interrupt) and DOR0 as the receiver's buffer stands
    bool ReceiverOn() const;

    avr_t* avr_ = nullptr;
    avr_uart_t* uart_ = nullptr;
    avr_spi_t* spi_ = nullptr;
    uint64_t spiBusyUntil_ = 0;
    uint64_t base_ = 0;  // cycles before the last reset
    uint32_t frequency_ = 0;
    bool levels_[6] = {};  // PB0, PB1, PB2, PD7, PB3 (MOSI), PB5 (SCK)

    // The line: what the chip holds, and the byte on the wire with the cycle the receiver samples
    // its stop bit (then it has the byte) and the cycle the next start bit may come.
    struct Sent {
        uint8_t Value;
        uint32_t Baud;  // the sender's speed; 0: the UART's own
    };
    std::deque<Sent> input_;
    uint16_t NextOnWire(uint64_t& cycles);
    bool onWire_ = false;
    uint16_t wireValue_ = 0;
    uint64_t wireSampled_ = 0, wireFree_ = 0;
    // The receiver: UDR0's two-byte buffer, and the shift register.
    struct Held {
        uint8_t Value;
        uint64_t Arrived;
        bool Overrun;  // DOR0 with this byte: one before it was lost
        bool Framing;  // FE0 with this byte: its stop bit was not there
    };
    static constexpr uint16_t FramingError = 0x100;
    std::deque<Held> buffer_;
    std::optional<Held> shift_;
    bool overrunPending_ = false;
    uint64_t lastRead_ = 0;
    uint32_t lastReadPc_ = 0;
    bool unpaced_ = false;
    uint64_t linePace_ = 0;
    LineFigures line_;
    uint32_t bootStart_ = 0;  // the bootloader's first byte; 0: none
    bool inBoot_ = false;
    uint64_t bootEntered_ = 0;
    BootFigures boot_;

    // The way back: said by the board and not yet passed on, and passed on.
    std::vector<uint8_t> said_;
    uint64_t packetStart_ = 0;
    std::vector<uint8_t> output_;
    uint64_t returnLatency_ = 0;
};
