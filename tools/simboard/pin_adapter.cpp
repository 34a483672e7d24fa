#include "pin_adapter.hpp"

#include <cstdio>

namespace {
// The SPI control register's bits.
constexpr uint8_t Spe = 0x40, Dord = 0x20, Mstr = 0x10, Cpol = 0x08, Cpha = 0x04;
}  // namespace

uint8_t PinAdapter::DataRegisterValue(bool pb0, bool pb1, bool pb2, bool pd7) {
    return static_cast<uint8_t>((pb0 ? 0x01 : 0) | (pb1 ? 0x02 : 0) | (pb2 ? 0x0C : 0) | (pd7 ? 0xF0 : 0));
}

void PinAdapter::Write(uint32_t port, uint8_t value, uint64_t cycle) {
    Accesses.push_back({AccessKind::Write, value, 0, port});
    Cycles.push_back(cycle);
}

void PinAdapter::Flush() {
    if (!pending_) return;
    pending_ = false;
    Write(PortBase, pendingValue_, pendingCycle_);
    edges_ = 0;
}

void PinAdapter::DataPins(uint8_t value, uint64_t cycle) {
    if (pending_ && cycle - pendingCycle_ > SameWriteCycles) Flush();
    if (!pending_) pendingCycle_ = cycle;
    pending_ = true;
    pendingValue_ = value;
    data_ = value;
}

void PinAdapter::ControlPins(bool clockHigh, bool dataHigh, uint64_t cycle) {
    const uint8_t value = static_cast<uint8_t>((clockHigh ? 0 : 2) | (dataHigh ? 0 : 1));
    if (value == control_) return;
    Flush();
    const bool edge = (control_ & 2) && !(value & 2);
    if (edge && edges_ >= 8) {
        Write(PortBase, data_, cycle);
        edges_ = 0;
    }
    if (edge) ++edges_;
    control_ = value;
    Write(PortBase + 2, value, cycle);
}

void PinAdapter::SpiByte(uint8_t value, uint8_t spcr, uint64_t cycle) {
    Flush();
    const uint8_t mode3 = Spe | Mstr | Cpol | Cpha;
    if ((spcr & (mode3 | Dord)) != mode3) {
        char text[96];
        std::snprintf(text, sizeof text, "SPI byte 0x%02X refused: SPCR 0x%02X is not master mode 3, MSB first", value,
                      spcr);
        Faults.push_back(text);
        return;
    }
    Write(PortBase, data_, cycle);
    // Bit by bit at the SPI's pace, two cycles a bit (fosc/2), from the cycle it started.
    for (int bit = 7; bit >= 0; --bit) {
        const bool one = (value >> bit) & 1;
        cycle += 1;
        Write(PortBase + 2, one ? 2 : 3, cycle);
        cycle += 1;
        Write(PortBase + 2, one ? 0 : 1, cycle);
    }
    control_ = (value & 1) ? 0 : 1;
    edges_ = 8;
}
