#include "board.hpp"

#include <simavr/avr_ioport.h>
#include <simavr/avr_spi.h>
#include <simavr/avr_uart.h>
#include <simavr/sim_avr.h>
#include <simavr/sim_elf.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The ATmega328P's SPI control register in data memory.
constexpr unsigned SpcrAddress = 0x4C, SpsrAddress = 0x4D, SpdrAddress = 0x4E;

void NoSleep(avr_t*, avr_cycle_count_t) {}

// The receiver's queue (a ring with one slot always free), read from outside simavr.
bool ReceiverFull(const uart_fifo_t& fifo) { return ((fifo.write + 1) & (uart_fifo_fifo_size - 1)) == fifo.read; }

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
    board->uartIn_ = avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_INPUT);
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
    static_cast<Board*>(param)->output_.push_back(static_cast<uint8_t>(value));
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
    if (which == Mosi || which == Sck) {
        // While the SPI runs, these pins are its own; the port bits behind them show nowhere.
        if (!(avr_->data[SpcrAddress] & 0x40)) Pins.ControlPins(levels_[Sck], levels_[Mosi], cycle);
        return;
    }
    Pins.DataPins(PinAdapter::DataRegisterValue(levels_[Pb0], levels_[Pb1], levels_[Pb2], levels_[Pd7]), cycle);
}

void Board::Feed() {
    // The receiver's queue holds 64 bytes; one more would be an overrun.
    while (!input_.empty() && !ReceiverFull(uart_->input) && avr_regbit_get(avr_, uart_->rxen)) {
        const uint8_t byte = input_.front();
        input_.pop_front();
        avr_raise_irq(uartIn_, byte);
    }
}

bool Board::Step() {
    Feed();
    if (receiveCyclesPerByte_ && uart_->cycles_per_byte != receiveCyclesPerByte_ && avr_regbit_get(avr_, uart_->rxen)) {
        uart_->cycles_per_byte = receiveCyclesPerByte_;
    }
    const int state = avr_run(avr_);
    return state != cpu_Done && state != cpu_Crashed;
}

bool Board::Run(uint64_t cycles) {
    const uint64_t end = Cycle() + cycles;
    while (Cycle() < end) {
        if (!Step()) return false;
    }
    return true;
}

std::vector<uint8_t> Board::TakeOutput() {
    std::vector<uint8_t> out;
    out.swap(output_);
    return out;
}

void Board::Reset() {
    // simavr starts its cycle count again at a reset; the recording's time goes on.
    const uint64_t before = Cycle();
    avr_reset(avr_);
    base_ = before - avr_->cycle;
    spiBusyUntil_ = 0;
}

void Board::PowerCycle() {
    input_.clear();
    Reset();
}

uint64_t Board::Cycle() const { return base_ + avr_->cycle; }

bool Board::Sleeping() const { return avr_->state == cpu_Sleeping; }

void Board::SetReceiveCyclesPerByte(uint64_t cycles) { receiveCyclesPerByte_ = cycles; }

void Board::SetRealTimeSleep(bool on) { avr_->sleep = on ? avr_callback_sleep_raw : NoSleep; }

// simavr keeps what it allocates for an instance (the ELF's sections, its IRQ tables) until the
// process ends; those are its own, not leaks of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libsimavr.so\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
