// The board's pins read as the parallel port they replace, so that the decoder judges them as
// it judges a port's trace. The one place where pins become port accesses:
//   - PB0, PB1, PB2 and PD7 stand for the data register: PB0 bit 0, PB1 bit 1, PB2 bits 2 and 3,
//     PD7 bits 4 to 7. Each change is a data-register write of that value; changes within a few
//     cycles of each other (one op's port writes) are one write.
//   - Each byte the hardware SPI sends is the byte's framing write (the data register as the
//     pins stand) and the sixteen control-register writes the port makes for it. The SPI must be
//     in mode 3, most significant bit first, at that moment; a byte sent otherwise is refused:
//     it is not recorded, and the refusal is kept in Faults.
//   - With the SPI off, the clock (PB5) and data (PB3) pins are the control register's bits 1
//     and 0, inverted (as at the port's connector). A rising clock that starts a new byte gets the
//     framing write the port would have made before it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "trace/port_access.hpp"

class PinAdapter {
public:
    static constexpr uint32_t PortBase = 0x378;  // the port the recording says it was
    static constexpr uint64_t SameWriteCycles = 16;

    // Levels of PB0, PB1, PB2, PD7 as the data-register value they stand for.
    static uint8_t DataRegisterValue(bool pb0, bool pb1, bool pb2, bool pd7);

    void DataPins(uint8_t value, uint64_t cycle);
    void ControlPins(bool clockHigh, bool dataHigh, uint64_t cycle);
    // `spcr`: the SPI control register when the byte went out.
    void SpiByte(uint8_t value, uint8_t spcr, uint64_t cycle);
    void Flush();  // the last data-register change, held back in case more came with it

    std::vector<PortAccess> Accesses;
    std::vector<uint64_t> Cycles;
    std::vector<std::string> Faults;

private:
    void Write(uint32_t port, uint8_t value, uint64_t cycle);

    uint8_t data_ = 0;
    uint8_t control_ = 0;
    int edges_ = 8;  // clock edges since the last framing write; 8: between bytes
    bool pending_ = false;
    uint8_t pendingValue_ = 0;
    uint64_t pendingCycle_ = 0;
};
