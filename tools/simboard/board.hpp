// The simulated bridge board: the firmware ELF in libsimavr as an ATmega328P, bytes into and
// out of its UART, and its pins recorded through the PinAdapter. Used by the bed (c350simboard),
// the firmware's tests and its benchmark, so that all three run the board the same way.
#pragma once
#include <cstdint>
#include <deque>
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
    // Loads the ELF; nullptr with a reason in `error` when it cannot.
    static std::unique_ptr<Board> Load(const std::string& elf, uint32_t frequency, std::string& error);
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // Runs one instruction (or one sleep up to the next event), feeding the UART from the queue.
    // False once the simulated processor has stopped or crashed.
    bool Step();
    // Runs until `cycles` more cycles have passed.
    bool Run(uint64_t cycles);

    // Queued for the UART; handed over as fast as its receiver takes them.
    void Send(const std::vector<uint8_t>& bytes) { input_.insert(input_.end(), bytes.begin(), bytes.end()); }
    std::size_t Queued() const { return input_.size(); }
    // What the board has sent since the last call.
    std::vector<uint8_t> TakeOutput();
    // The reset button (the pins keep what they had until the firmware sets them).
    void Reset();
    // A loss of power: the queue is dropped as well.
    void PowerCycle();

    uint64_t Cycle() const;
    uint32_t Frequency() const { return frequency_; }
    bool Sleeping() const;
    // Lets the receiver hand over a byte every `cycles` cycles, once the firmware has set the
    // speed (the benchmark: "as fast as the firmware takes them").
    void SetReceiveCyclesPerByte(uint64_t cycles);
    // Real-time pacing while the processor sleeps (the bed), or none (tests and benchmark).
    void SetRealTimeSleep(bool on);

    PinAdapter Pins;

private:
    Board() = default;
    static void OnUartOutput(avr_irq_t* irq, uint32_t value, void* param);
    static void OnPin(avr_irq_t* irq, uint32_t value, void* param);
    static void OnSpdrWrite(avr_t* avr, uint16_t addr, uint8_t value, void* param);
    static uint64_t SpiDone(avr_t* avr, uint64_t when, void* param);
    void Feed();
    void PinChanged(int which, bool level);

    avr_t* avr_ = nullptr;
    avr_uart_t* uart_ = nullptr;
    avr_irq_t* uartIn_ = nullptr;
    avr_spi_t* spi_ = nullptr;
    uint64_t spiBusyUntil_ = 0;
    uint64_t base_ = 0;  // cycles before the last reset
    uint32_t frequency_ = 0;
    std::deque<uint8_t> input_;
    std::vector<uint8_t> output_;
    bool levels_[6] = {};  // PB0, PB1, PB2, PD7, PB3 (MOSI), PB5 (SCK)
    uint64_t receiveCyclesPerByte_ = 0;
};
