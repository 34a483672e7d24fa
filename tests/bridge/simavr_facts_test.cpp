// What Debian 12's simavr 1.6 does, shown with the smallest program (simavr_probe.cpp) on the bare
// simulator: the reasons the bed models the SPI itself and computes the line's throughput
// instead of timing it. If a newer simavr behaves as the chip does, these fail, and the bed's
// own SPI model (tools/simboard/board.cpp) can go.
#include <gtest/gtest.h>

#include <simavr/avr_ioport.h>
#include <simavr/avr_spi.h>
#include <simavr/avr_uart.h>
#include <simavr/sim_avr.h>
#include <simavr/sim_elf.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Event {
    uint32_t value;
    uint64_t cycle;
};
struct Record {
    avr_t* avr;
    std::vector<Event> spiOut, spdrWrites, pb0;
};

void OnSpi(avr_irq_t*, uint32_t value, void* param) {
    Record* r = static_cast<Record*>(param);
    r->spiOut.push_back({value, r->avr->cycle});
}
void OnSpdr(avr_t* avr, avr_io_addr_t, uint8_t value, void* param) {
    static_cast<Record*>(param)->spdrWrites.push_back({value, avr->cycle});
}
void OnPb0(avr_irq_t*, uint32_t value, void* param) {
    Record* r = static_cast<Record*>(param);
    r->pb0.push_back({value, r->avr->cycle});
}
void NoSleep(avr_t*, avr_cycle_count_t) {}

class SimavrFacts : public ::testing::Test {
protected:
    void SetUp() override {
        elf_firmware_t firmware;
        std::memset(&firmware, 0, sizeof firmware);
        ASSERT_EQ(elf_read_firmware(SIMAVR_PROBE_ELF, &firmware), 0);
        avr = avr_make_mcu_by_name("atmega328p");
        ASSERT_NE(avr, nullptr);
        avr_init(avr);
        avr->log = 0;
        avr->frequency = 16000000;
        avr->sleep = NoSleep;
        avr_load_firmware(avr, &firmware);
        record.avr = avr;
        avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_SPI_GETIRQ(0), SPI_IRQ_OUTPUT), OnSpi, &record);
        avr_register_io_write(avr, 0x4E, OnSpdr, &record);  // SPDR
        avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_IOPORT_GETIRQ('B'), 0), OnPb0, &record);
        uint32_t flags = 0;  // no console echo, no real-time pause on each poll
        avr_ioctl(avr, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
    }
    void TearDown() override {
        if (avr) {
            avr_terminate(avr);
            std::free(avr);
        }
    }
    void Run(uint64_t cycles) {
        const uint64_t end = avr->cycle + cycles;
        while (avr->cycle < end) avr_run(avr);
    }

    avr_t* avr = nullptr;
    Record record;
};

// The chip shifts a byte out in 16 cycles at fosc/2 and names it when SPDR is written. simavr
// 1.6 ends every byte 100 us (1600 cycles) after the write, whatever the clock, and names the
// byte SPDR holds by then: of two bytes written 32 cycles apart, only the second comes out.
TEST_F(SimavrFacts, SpiEndsEachByteAHundredMicrosecondsLateAndLosesTheOneBefore) {
    Run(4000);
    ASSERT_EQ(record.spdrWrites.size(), 2u);
    EXPECT_LT(record.spdrWrites[1].cycle - record.spdrWrites[0].cycle, 40u);
    ASSERT_EQ(record.spiOut.size(), 1u);
    EXPECT_EQ(record.spiOut[0].value, 0x22u);
    EXPECT_GE(record.spiOut[0].cycle - record.spdrWrites[1].cycle, 1600u);
}

// At 2,000,000 baud (UBRR 0 with U2X at 16 MHz) a byte on the line takes 80 cycles (10 bits).
// simavr 1.6 hands the firmware a byte every 88 cycles: it counts a parity bit that 8N1 has not.
TEST_F(SimavrFacts, UartHandsOverAByteEvery88CyclesAt2Mbaud) {
    Run(4000);
    avr_irq_t* input = avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_INPUT);
    record.pb0.clear();  // the pin set up as an output before
    for (uint8_t b = 1; b <= 8; ++b) avr_raise_irq(input, b);
    Run(2000);
    ASSERT_EQ(record.pb0.size(), 8u);
    // In pairs (its two-byte buffer lets a second byte through at once), 88 cycles a byte on average.
    EXPECT_NEAR(static_cast<double>(record.pb0[6].cycle - record.pb0[0].cycle) / 6, 88, 1);
}

}  // namespace

extern "C" const char* __lsan_default_suppressions() { return "leak:libsimavr.so\n"; }
