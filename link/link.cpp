#include "link/link.hpp"

#include "platform/parallel_port.hpp"
#include "platform/platform.hpp"

namespace {

constinit LinkSettings Link{.PortBase = 0x378, .IoDelay = 0, .LineBits = 0x00};

// Data register while a byte goes out: bit 0 command(0)/data(1), bit 1 reset (high = running),
// bits 2-3 high while the panel is in use, bits 4-7 the upper lines.
constexpr uint8_t CommandFraming = 0x0E;
constexpr uint8_t DataFraming = 0x0F;

// Control register, two writes per bit. Bit 0 carries the data bit inverted, bit 1 is the
// clock: 1 while the bit is set up, 0 to complete it. Both are inverted again at the
// connector, so the panel sees the true data level and a rising clock edge. Bits 2-3 stay 0.
constexpr uint8_t SetUpForOne = 0x02;
constexpr uint8_t SetUpForZero = 0x03;
constexpr uint8_t ClockLow = 0x02;  // cleared from the set-up value to complete the bit

void ReadDelayPort(int32_t times) {
    for (int32_t i = 0; i < times; ++i) platform::ReadPort(parallel_port::DelayPort);
}

void ShiftBits(uint32_t value, int32_t* cursor) {
    // Read once per byte: the settings cannot change while a byte goes out.
    const uint32_t control = parallel_port::ControlRegister(Link.PortBase);
    const int32_t delay = Link.IoDelay;
    for (int32_t bit = *cursor; bit >= 0; --bit) {
        *cursor = bit;
        const uint8_t setUp = ((value >> bit) & 1) ? SetUpForOne : SetUpForZero;
        platform::WritePort(control, setUp);
        ReadDelayPort(delay);
        platform::WritePort(control, setUp & ~ClockLow);
        ReadDelayPort(delay);
    }
}

void SendByte(uint8_t framing, uint8_t value) {
    platform::WritePort(Link.PortBase, static_cast<uint8_t>(Link.LineBits + framing));
    platform::RunBitsGuarded(ShiftBits, value);
}

}  // namespace

void SendCommandByte(uint8_t value) { SendByte(CommandFraming, value); }
void SendDataByte(uint8_t value) { SendByte(DataFraming, value); }

void WriteDataRegister(uint8_t value) { platform::WritePort(Link.PortBase, value); }
void WriteControlRegister(uint8_t value) { platform::WritePort(parallel_port::ControlRegister(Link.PortBase), value); }

void DelayReads() { ReadDelayPort(Link.IoDelay); }

void SetPortBase(uint32_t portBase) { Link.PortBase = portBase; }
void SetIoDelay(int32_t ioDelay) { Link.IoDelay = ioDelay; }
void SetLineBits(uint8_t lineBits) { Link.LineBits = lineBits; }
LinkSettings CurrentLinkSettings() { return Link; }
