// Port accesses made the way the driver makes them, for feeding the panel in tests.
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "trace/port_access.hpp"

class TestStream {
public:
    explicit TestStream(uint32_t portBase = 0x378, uint8_t lineBits = 0x00, int ioDelay = 0)
        : portBase_(portBase), lineBits_(lineBits), ioDelay_(ioDelay) {}

    TestStream& C(uint8_t command);
    TestStream& D(std::initializer_list<uint8_t> data);
    // One byte with the framing value given and `clocks` completed bits (8 is right; extra
    // ones carry a 0).
    TestStream& Byte(uint8_t framing, uint8_t value, int clocks = 8);
    TestStream& DataRegister(uint8_t value);
    TestStream& Write(uint32_t port, uint8_t value);
    TestStream& Wait(uint32_t ms);
    TestStream& Mark(uint32_t ordinal);

    // LCD_Init as the driver sends it, from the reset pulse to C AF, with contrast 20 05 and
    // a start-up picture of `picture` packed bytes when it is not empty.
    TestStream& PowerUp(const std::vector<uint8_t>& picture = {});
    // The frame transfer of a rectangle given in controller addresses (columns already offset).
    TestStream& Window(uint8_t mode, uint8_t firstColumn, uint8_t lastColumn, uint8_t firstRow, uint8_t lastRow);

    std::size_t Next() const { return accesses_.size(); }  // position of the next access
    std::size_t Last() const { return accesses_.size() - 1; }
    const std::vector<PortAccess>& Accesses() const { return accesses_; }
    // What a port library sees and records of them: the accesses, without the driver's waits.
    std::vector<PortAccess> Reached() const;

private:
    void Control(uint8_t value);

    uint32_t portBase_;
    uint8_t lineBits_;
    int ioDelay_;
    std::vector<PortAccess> accesses_;
};
