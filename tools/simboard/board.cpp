#include "board.hpp"
#include "intel_hex.hpp"

#include <simavr/avr_ioport.h>
#include <simavr/avr_spi.h>
#include <simavr/avr_uart.h>
#include <simavr/sim_avr.h>
#include <simavr/sim_elf.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace {

// The ATmega328P's SPI and UART registers in data memory, and the UART's bits.
constexpr unsigned SpcrAddress = 0x4C, SpsrAddress = 0x4D, SpdrAddress = 0x4E;
constexpr unsigned Ucsr0aAddress = 0xC0, Ucsr0bAddress = 0xC1, Ubrr0lAddress = 0xC4, Ubrr0hAddress = 0xC5,
                   Udr0Address = 0xC6;
constexpr unsigned DdrbAddress = 0x24, McusrAddress = 0x54;
constexpr uint8_t ResetBit = 1 << 1;  // PB1, D9: the panel's reset line
constexpr uint8_t Porf = 1 << 0, Extrf = 1 << 1;  // MCUSR: what reset the chip
constexpr uint8_t Rxc0 = 1 << 7, Fe0 = 1 << 4, Dor0 = 1 << 3, U2x0 = 1 << 1, Rxen0 = 1 << 4;
constexpr std::size_t BufferBytes = 2;  // UDR0's buffer; the shift register holds one more
constexpr std::size_t PacketBytes = 62;  // what a USB-serial chip passes on at once, latency or not

void NoSleep(avr_t*, avr_cycle_count_t) {}

// Which pins are which in Board::levels_.
enum Pin { Pb0, Pb1, Pb2, Pd7, Mosi, Sck, PinCount };
struct PinHook {
    Board* board;
    int pin;
};

}  // namespace

std::unique_ptr<Board> Board::Load(const std::string& elf, uint32_t frequency, std::string& error) {
    elf_firmware_t firmware;
    std::memset(&firmware, 0, sizeof firmware);
    // simavr's loader reports each section it loads on standard output; nobody here needs that.
    // No ELF: the flash stays erased, as on a chip that holds only its bootloader.
    if (!elf.empty()) {
        std::fflush(stdout);
        const int savedOut = dup(STDOUT_FILENO);
        const int devNull = open("/dev/null", O_WRONLY);
        if (devNull >= 0) dup2(devNull, STDOUT_FILENO);
        const int read = elf_read_firmware(elf.c_str(), &firmware);
        std::fflush(stdout);
        if (savedOut >= 0) {
            dup2(savedOut, STDOUT_FILENO);
            close(savedOut);
        }
        if (devNull >= 0) close(devNull);
        if (read != 0) {
            error = "cannot read the firmware " + elf;
            return nullptr;
        }
    }
    std::unique_ptr<Board> board(new Board);
    board->avr_ = avr_make_mcu_by_name("atmega328p");
    if (!board->avr_) {
        error = "simavr has no ATmega328P";
        return nullptr;
    }
    avr_t* avr = board->avr_;
    avr_init(avr);
    avr->log = 0;  // simavr's own messages would go to the test's output
    avr->frequency = frequency;
    board->frequency_ = frequency;
    avr_load_firmware(avr, &firmware);
    avr->sleep = NoSleep;

    for (avr_io_t* io = avr->io_port; io; io = io->next) {
        if (std::strcmp(io->kind, "uart") == 0) board->uart_ = reinterpret_cast<avr_uart_t*>(io);
    }
    if (!board->uart_) {
        error = "simavr's ATmega328P has no UART";
        return nullptr;
    }
    // No console echo, and no pause of a microsecond each time the firmware looks for a byte.
    uint32_t flags = 0;
    avr_ioctl(avr, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
    // The receiver is the bed's own (RunLine): simavr's hands each byte over only after the
    // firmware has read the one before, a flow control no USB-serial chip gives. Its UDR0 read
    // is taken over, and RXC0 stays raised while a byte waits, as on the chip, where only
    // reading UDR0 clears it (simavr would clear it when the interrupt is taken).
    avr->io[AVR_DATA_TO_IO(Udr0Address)].r.c = OnUdrRead;
    avr->io[AVR_DATA_TO_IO(Udr0Address)].r.param = board.get();
    board->uart_->rxc.raise_sticky = 1;
    avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT), OnUartOutput,
                            board.get());
    for (avr_io_t* io = avr->io_port; io; io = io->next) {
        if (std::strcmp(io->kind, "spi") == 0) board->spi_ = reinterpret_cast<avr_spi_t*>(io);
    }
    if (!board->spi_) {
        error = "simavr's ATmega328P has no SPI";
        return nullptr;
    }
    avr_register_io_write(avr, SpdrAddress, OnSpdrWrite, board.get());

    static const struct {
        char port;
        int bit;
    } pins[PinCount] = {{'B', 0}, {'B', 1}, {'B', 2}, {'D', 7}, {'B', 3}, {'B', 5}};
    static PinHook hooks[64][PinCount];  // the notify takes one pointer; boards are few
    static int boards = 0;
    PinHook* mine = hooks[boards++ % 64];
    for (int i = 0; i < PinCount; ++i) {
        mine[i] = {board.get(), i};
        avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_IOPORT_GETIRQ(pins[i].port), pins[i].bit), OnPin, &mine[i]);
    }
    board->levels_[Mosi] = board->levels_[Sck] = true;  // the port's control register 0 until told otherwise
    return board;
}

Board::~Board() {
    if (avr_) {
        avr_terminate(avr_);
        std::free(avr_);
    }
}

void Board::OnUartOutput(avr_irq_t*, uint32_t value, void* param) {
    Board* board = static_cast<Board*>(param);
    if (board->said_.empty()) board->packetStart_ = board->Cycle();
    board->said_.push_back(static_cast<uint8_t>(value));
}

// simavr 1.6's SPI ends every byte 100 us after SPDR is written, whatever the clock, and names
// the byte only then, from SPDR as it is at that moment. The board's SPI is modelled here
// instead: the byte is taken when SPDR is written, and SPIF rises after the eight bits' time.
void Board::OnSpdrWrite(avr_t* avr, avr_io_addr_t, uint8_t value, void* param) {
    Board* board = static_cast<Board*>(param);
    for (avr_cycle_timer_slot_t* slot = avr->cycle_timers.timer; slot;) {
        avr_cycle_timer_slot_t* next = slot->next;
        if (slot->param == board->spi_ && slot->timer != SpiDone) avr_cycle_timer_cancel(avr, slot->timer, slot->param);
        slot = next;
    }
    const uint8_t spcr = avr->data[SpcrAddress];
    if (!(spcr & 0x40)) return;
    const uint64_t now = board->Cycle();
    if (now < board->spiBusyUntil_) {
        board->Pins.Faults.push_back("SPDR written " + std::to_string(board->spiBusyUntil_ - now) +
                                     " cycles before the SPI finished its byte: the byte is lost (write collision)");
        return;
    }
    avr_regbit_clear(avr, board->spi_->spi.raised);
    static const uint64_t dividers[4] = {4, 16, 64, 128};
    uint64_t perBit = dividers[spcr & 3];
    if (avr->data[SpsrAddress] & 1) perBit /= 2;
    board->spiBusyUntil_ = now + 8 * perBit;
    board->Pins.SpiByte(value, spcr, board->Cycle());
    avr_cycle_timer_register(avr, 8 * perBit, SpiDone, board);
}

avr_cycle_count_t Board::SpiDone(avr_t* avr, avr_cycle_count_t, void* param) {
    avr_raise_interrupt(avr, &static_cast<Board*>(param)->spi_->spi);
    return 0;
}

void Board::OnPin(avr_irq_t*, uint32_t value, void* param) {
    const PinHook* hook = static_cast<const PinHook*>(param);
    hook->board->PinChanged(hook->pin, value != 0);
}

void Board::PinChanged(int which, bool level) {
    levels_[which] = level;
    const uint64_t cycle = Cycle();
    // Until the firmware drives the reset line, the pins are not its own (a bootloader flashes
    // its LED on the clock line) and the wiring's pull-down holds the panel in reset: what they
    // do is counted, and not recorded as the port's.
    if (!(avr_->data[DdrbAddress] & ResetBit)) {
        if (which == Sck) ++line_.EdgesHeldInReset;
        return;
    }
    if (which == Mosi || which == Sck) {
        // While the SPI runs, these pins are its own; the port bits behind them show nowhere.
        if (!(avr_->data[SpcrAddress] & 0x40)) Pins.ControlPins(levels_[Sck], levels_[Mosi], cycle);
        return;
    }
    Pins.DataPins(PinAdapter::DataRegisterValue(levels_[Pb0], levels_[Pb1], levels_[Pb2], levels_[Pd7]), cycle);
}

bool Board::ReceiverOn() const { return avr_->data[Ucsr0bAddress] & Rxen0; }

uint64_t Board::ByteCycles() const {
    const uint64_t ubrr = avr_->data[Ubrr0lAddress] | (avr_->data[Ubrr0hAddress] & 0x0F) << 8;
    return (ubrr + 1) * ((avr_->data[Ucsr0aAddress] & U2x0) ? 8 : 16) * 10;
}

void Board::Send(const std::vector<uint8_t>& bytes, uint32_t senderBaud) {
    for (const uint8_t b : bytes) input_.push_back({b, senderBaud});
}

// The next byte as the receiver takes it, and the line's time for it. At the UART's own speed
// (within 4 %: sampling in the middle of each bit holds over a byte) it is the byte. At another,
// the receiver takes each run of bytes that fits in one of its own byte times for one byte of
// noise (a slower sender's bytes each give one), whose stop bit it finds missing (FE0): a
// bootloader that sees it lets its watchdog start the program. The speed is the one set when
// the byte goes on the wire, as when the chip resets to its bootloader with bytes still coming.
uint16_t Board::NextOnWire(uint64_t& cycles) {
    const uint64_t own = ByteCycles();
    const uint64_t receiverBaud = uint64_t{frequency_} * 10 / own;
    const uint64_t sender = input_.front().Baud;
    if (sender == 0 || (sender * 100 >= receiverBaud * 96 && sender * 100 <= receiverBaud * 104)) {
        cycles = linePace_ ? linePace_ : own;
        const uint8_t value = input_.front().Value;
        input_.pop_front();
        return value;
    }
    const std::size_t run = std::max<std::size_t>(1, sender / receiverBaud);
    uint8_t noise = 0x5A;
    for (std::size_t i = 0; i < run && !input_.empty(); ++i) {
        noise = static_cast<uint8_t>((noise << 1 | noise >> 7) ^ input_.front().Value);
        input_.pop_front();
    }
    ++line_.Garbled;
    cycles = own;
    return noise | FramingError;
}

// The line from the chip, the receiver and the way back, up to the current cycle. The receiver
// has a byte when it samples the stop bit, half a bit before the byte's time is up; the next
// byte's start bit follows at once when the chip has one. A byte that finds UDR0's buffer full
// waits in the shift register, and is lost when the next start bit comes.
void Board::RunLine() {
    const uint64_t now = Cycle();
    if (unpaced_) {
        if (buffer_.empty() && !input_.empty() && ReceiverOn()) {
            uint64_t cycles;
            const uint16_t value = NextOnWire(cycles);
            Arrive(value, now);
        }
    } else {
        for (;;) {
            if (!onWire_) {
                if (input_.empty()) break;
                const uint64_t start = std::max(wireFree_, now);
                if (shift_) {  // the start bit overwrites the byte waiting in the shift register
                    ++(shift_->Framing ? line_.NoiseLost : line_.Lost);
                    shift_.reset();
                    overrunPending_ = true;
                }
                uint64_t byte;
                wireValue_ = NextOnWire(byte);
                onWire_ = true;
                wireSampled_ = start + byte - byte / 20;
                wireFree_ = start + byte;
            }
            if (wireSampled_ > now) break;
            onWire_ = false;
            Arrive(wireValue_, wireSampled_);
        }
    }
    ShowReceiver();

    if (!said_.empty() && (said_.size() >= PacketBytes || now >= packetStart_ + returnLatency_)) {
        output_.insert(output_.end(), said_.begin(), said_.end());
        said_.clear();
    }
    // simavr skips the time a sleeping processor waits to its next timer: the line's next event
    // is one, so that no byte arrives late.
    uint64_t next = UINT64_MAX;
    if (onWire_) next = wireSampled_;
    if (!said_.empty()) next = std::min(next, packetStart_ + returnLatency_);
    if (next != UINT64_MAX) {
        avr_cycle_timer_register(avr_, next > now ? next - now : 1, LineEvent, this);
    } else {
        avr_cycle_timer_cancel(avr_, LineEvent, this);
    }
    lineShownQuiet_ = input_.empty() && !onWire_ && buffer_.empty() && !shift_ && said_.empty();
}

avr_cycle_count_t Board::LineEvent(avr_t* avr, avr_cycle_count_t, void* param) {
    static_cast<Board*>(param)->RunLine();
    // simavr lets a sleeping processor sleep on to its next timer before it takes an interrupt
    // raised by a timer; the chip wakes at once. A timer due now keeps that sleep to a cycle.
    if (avr->state == cpu_Sleeping) {
        avr_cycle_timer_register(avr, 1, [](avr_t*, avr_cycle_count_t, void*) -> avr_cycle_count_t { return 0; }, param);
    }
    return 0;
}

void Board::Arrive(uint16_t value, uint64_t cycle) {
    if (!ReceiverOn()) {
        ++line_.Unheard;
        return;
    }
    ++line_.Received;
    const Held held{static_cast<uint8_t>(value), cycle, false, (value & FramingError) != 0};
    if (buffer_.size() < BufferBytes) {
        buffer_.push_back(held);
        buffer_.back().Overrun = overrunPending_;
        overrunPending_ = false;
    } else {
        shift_ = held;
    }
}

void Board::ShowReceiver() {
    uint8_t& ucsr0a = avr_->data[Ucsr0aAddress];
    if (buffer_.empty()) {
        ucsr0a &= static_cast<uint8_t>(~(Rxc0 | Dor0 | Fe0));
        avr_clear_interrupt(avr_, &uart_->rxc);
        return;
    }
    ucsr0a = static_cast<uint8_t>((ucsr0a & ~(Dor0 | Fe0)) | (buffer_.front().Overrun ? Dor0 : 0) |
                                  (buffer_.front().Framing ? Fe0 : 0));
    // The chip's receive interrupt stands while a byte waits: raised again after each one taken.
    if (!(ucsr0a & Rxc0) || (!uart_->rxc.pending && avr_regbit_get(avr_, uart_->rxc.enable))) {
        avr_raise_interrupt(avr_, &uart_->rxc);
    }
}

uint8_t Board::OnUdrRead(avr_t* avr, avr_io_addr_t, void* param) {
    Board* board = static_cast<Board*>(param);
    board->RunLine();
    const uint64_t now = board->Cycle();
    const uint32_t pc = avr->pc;
    uint8_t value = avr->data[Udr0Address];  // an empty buffer reads as what it last held
    if (!board->buffer_.empty()) {
        const Held held = board->buffer_.front();
        board->buffer_.pop_front();
        value = held.Value;
        if (held.Overrun) ++board->line_.OverrunFlags;
        const uint64_t gap = now - held.Arrived;  // its wait: a byte behind others waits for them too
        if (gap > board->line_.LongestGap && !held.Framing) {  // noise comes only at another speed, to a bootloader
            board->line_.LongestGap = gap;
            board->line_.LongestGapAt = now;
            board->line_.LongestGapPc = pc;
            board->line_.LongestGapFromPc = board->lastReadPc_;
        }
        if (board->shift_) {  // the byte in the shift register moves up
            board->buffer_.push_back(*board->shift_);
            board->buffer_.back().Overrun = board->overrunPending_;
            board->overrunPending_ = false;
            board->shift_.reset();
        }
    }
    board->lastRead_ = now;
    board->lastReadPc_ = pc;
    avr->data[Udr0Address] = value;
    board->ShowReceiver();
    return value;
}

// Real time for a process that serves a real host: each simulated millisecond, the board waits
// until the wall's clock has caught up, so that the firmware's waits and the host's timeouts run
// on one clock. A sleeping processor wakes for it too, so that the process reads its line at
// least that often (simavr would sleep on to the next timer; the firmware's is hundreds of
// milliseconds away). simavr's own real-time sleep sleeps each short sleep as asked, oversleeping
// each, and does not hold a busy processor back at all. The two clocks are tied together afresh
// each time the pacing starts (a reset, the end of an idle skipped). A machine too busy to run the
// simulator at the chip's pace leaves it behind the wall: then the board is slower than the real
// one, and a host's timing is judged against that. The most it fell behind is kept for the bed's
// summary.
double longestBehindWallMs = 0;

avr_cycle_count_t Board::WallTick(avr_t* avr, avr_cycle_count_t when, void* param) {
    Board* board = static_cast<Board*>(param);
    const auto now = std::chrono::steady_clock::now();
    if (!board->wallAnchored_) {
        board->wallAnchored_ = true;
        board->wallStart_ = now;
        board->wallCycleStart_ = when;
    }
    const auto due =
        board->wallStart_ + std::chrono::nanoseconds((when - board->wallCycleStart_) * 1000000000ull / avr->frequency);
    if (due > now) std::this_thread::sleep_for(due - now);
    longestBehindWallMs = std::max(longestBehindWallMs, std::chrono::duration<double, std::milli>(now - due).count());
    return when + avr->frequency / 1000;
}

bool Board::Step() {
    if (!LineQuiet()) RunLine();
    const int state = avr_run(avr_);
    // A reset simavr makes itself (the watchdog's, which a bootloader uses to start the program)
    // clears its timers, as ours does: the pacing's among them.
    if (realTime_ && avr_->pc == avr_->reset_pc && !avr_cycle_timer_status(avr_, WallTick, this)) AfterReset();
    if (bootStart_ != 0) CountBoot();
    return state != cpu_Done && state != cpu_Crashed;
}

// The bootloader's passes, told by where the processor runs: a pass ends when it jumps to the
// program, or at a reset. After an external reset it waits (its LED's flashes, then its
// watchdog's second, or as long as a flasher talks to it); after any other it starts the
// program at once, in microseconds: a pass of more than a millisecond is a wait.
void Board::CountBoot() {
    const bool inBoot = avr_->pc >= bootStart_;
    if (inBoot && !inBoot_) bootEntered_ = Cycle();
    if (!inBoot && inBoot_) EndBootPass(true);
    inBoot_ = inBoot;
}

void Board::EndBootPass(bool started) {
    const uint64_t cycles = Cycle() - bootEntered_;
    if (started) ++boot_.Starts;
    if (cycles > frequency_ / 1000) {
        ++boot_.Waits;
        boot_.WaitCycles += cycles;
    }
}

bool Board::Run(uint64_t cycles) {
    const uint64_t end = Cycle() + cycles;
    while (Cycle() < end) {
        if (!Step()) return false;
    }
    return true;
}

// Nothing on the line either way, and the receiver shown empty since: RunLine would change
// nothing. Looking at the line only when something is on it is most of the speed of a long idle.
bool Board::LineQuiet() const {
    return lineShownQuiet_ && input_.empty() && !onWire_ && buffer_.empty() && !shift_ && said_.empty();
}

bool Board::Idle(uint64_t cycles, const std::function<bool()>& goOn) {
    const bool paced = realTime_;
    if (paced) SetRealTimeSleep(false);
    const uint64_t end = Cycle() + cycles;
    bool running = true;
    for (unsigned steps = 1; running && Cycle() < end; ++steps) {
        // The firmware's idle is a timer's wake, a pass of its loop and a sleep, over and over:
        // with nothing on the line and no bootloader to count, simavr alone runs it.
        if (LineQuiet() && !inBoot_) {
            const int state = avr_run(avr_);
            running = state != cpu_Done && state != cpu_Crashed;
        } else {
            running = Step();
        }
        if (steps % 65536 == 0 && goOn && !goOn()) break;
    }
    if (paced) SetRealTimeSleep(true);
    return running;
}

std::vector<uint8_t> Board::TakeOutput() {
    if (!LineQuiet()) RunLine();
    std::vector<uint8_t> out;
    out.swap(output_);
    return out;
}

void Board::Reset() {
    // Should simavr start its cycle count again at a reset (Debian's 1.6 does not: measured, the
    // count goes on), the recording's time goes on.
    const uint64_t before = Cycle();
    if (bootStart_ != 0 && inBoot_) EndBootPass(false);
    inBoot_ = false;
    avr_reset(avr_);
    base_ = before - avr_->cycle;
    avr_->data[McusrAddress] = Extrf;
    AfterReset();
}

// What a reset, ours or simavr's own, leaves: simavr's timers cleared (the pacing's among them),
// the UART and the SPI idle. The byte the receiver was taking in is lost with the rest: a reset
// receiver starts again at the next start bit (kept as it was, it would reach the bootloader as a
// byte at its own speed, not the noise it is).
void Board::AfterReset() {
    SetRealTimeSleep(realTime_);
    spiBusyUntil_ = 0;
    buffer_.clear();
    shift_.reset();
    onWire_ = false;
    overrunPending_ = false;
    lineShownQuiet_ = false;
    lastRead_ = Cycle();
}

void Board::PowerCycle() {
    input_.clear();
    onWire_ = false;
    said_.clear();
    Reset();
    avr_->data[McusrAddress] = Porf;
}

std::string Board::LoadBootloader(const std::string& path) {
    const IntelHex hex = ReadIntelHex(path);
    if (!hex.Error.empty()) return hex.Error;
    if (hex.Bytes.empty() || hex.Bytes.rbegin()->first > avr_->flashend) return path + " does not fit the flash";
    for (const auto& [address, value] : hex.Bytes) avr_->flash[address] = value;
    avr_->reset_pc = hex.Bytes.begin()->first;
    bootStart_ = avr_->reset_pc;
    avr_->codeend = avr_->flashend;  // simavr reports a jump past the program it loaded
    avr_->pc = avr_->reset_pc;
    avr_->data[McusrAddress] = Porf;
    return "";
}

std::vector<uint8_t> Board::Flash() const { return {avr_->flash, avr_->flash + avr_->flashend + 1}; }

uint64_t Board::Cycle() const { return base_ + avr_->cycle; }

bool Board::Sleeping() const { return avr_->state == cpu_Sleeping; }

double Board::LongestBehindWallMs() { return longestBehindWallMs; }

void Board::SetRealTimeSleep(bool on) {
    realTime_ = on;
    wallAnchored_ = false;
    if (on) {
        avr_cycle_timer_register(avr_, avr_->frequency / 1000, WallTick, this);
    } else {
        avr_cycle_timer_cancel(avr_, WallTick, this);
    }
}

// simavr keeps what it allocates for an instance (the ELF's sections, its IRQ tables) until the
// process ends; those are its own, not leaks of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libsimavr.so\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
