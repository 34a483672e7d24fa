/*
 * Builds in memory the sequence of port accesses the driver makes to feed the panel, so tests can
 * replay or compare it. Each command or data byte is one write of a framing value to the data
 * register, then clock pulses on the control register at base + 2, one pair per bit. Waits and
 * marks go into the same list, and Reached drops the waits.
 */
#include "tests/test_stream.hpp"

// Commands are framed with lineBits_ + 0x0E and data bytes with lineBits_ + 0x0F, so the two
// differ only in the low bit.
TestStream& TestStream::C(uint8_t command) { return Byte(static_cast<uint8_t>(lineBits_ + 0x0E), command); }

TestStream& TestStream::D(std::initializer_list<uint8_t> data) {
    for (const uint8_t value : data) Byte(static_cast<uint8_t>(lineBits_ + 0x0F), value);
    return *this;
}

TestStream& TestStream::Byte(uint8_t framing, uint8_t value, int clocks) {
    DataRegister(framing);
    for (int bit = 0; bit < clocks; ++bit) {
        // Bits go most significant first, and any clocks past the eighth carry 0. For example,
        // 0x80 at bit 0 is a one and writes control 2 then 0, while a zero writes 3 then 1.
        const bool one = bit < 8 && (value & (0x80 >> bit));
        Control(one ? 2 : 3);
        Control(one ? 0 : 1);
    }
    return *this;
}

TestStream& TestStream::DataRegister(uint8_t value) { return Write(portBase_, value); }

TestStream& TestStream::Write(uint32_t port, uint8_t value) {
    accesses_.push_back({AccessKind::Write, value, 0, port});
    return *this;
}

TestStream& TestStream::Wait(uint32_t ms) {
    accesses_.push_back({AccessKind::Wait, 0, 0, ms});
    return *this;
}

TestStream& TestStream::Mark(uint32_t ordinal) {
    accesses_.push_back({AccessKind::Mark, 0, 0, ordinal});
    return *this;
}

void TestStream::Control(uint8_t value) {
    Write(portBase_ + 2, value);
    // Each control write is followed by ioDelay_ reads of port 0x220.
    for (int i = 0; i < ioDelay_; ++i) accesses_.push_back({AccessKind::Read, 0, 0, 0x220});
}

TestStream& TestStream::PowerUp(const std::vector<uint8_t>& picture) {
    DataRegister(0x0C).Wait(1).DataRegister(0x0E).Wait(1);
    C(0x94).C(0xD1).C(0x20).D({0x07}).C(0xCA).D({0x10}).C(0xF7).D({0x28, 0x2C, 0x05});
    C(0xA7).C(0xD6).C(0x81).D({0x20, 0x05}).C(0xF2).D({0x0D, 0x06});
    C(0xCE).D({0x00, 0x02, 0x04, 0x06, 0x09, 0x0B, 0x0D, 0x0F, 0x00, 0x02, 0x04, 0x06, 0x09, 0x0B, 0x0D, 0x0F,
               0x00, 0x04, 0x0B, 0x0F});
    C(0xBB).D({0x01});
    // Without a picture, the sequence goes straight from C BB to the final window set-up.
    if (!picture.empty()) {
        C(0xBC).D({0x00, 0x01, 0x02}).C(0x15).D({0x00, 0x32}).Wait(1).C(0x75).D({0x00, 0x4F}).Wait(1).C(0x5C);
        for (const uint8_t byte : picture) D({byte});
        C(0xAF).Wait(2000);
    }
    C(0xBC).D({0x00, 0x00, 0x01}).C(0x15).D({0x03, 0x64}).Wait(1).C(0x75).D({0x00, 0x42}).Wait(1);
    return C(0x8E).D({0x00, 0x00, 0x67, 0x4F}).C(0xAF);
}

TestStream& TestStream::Window(uint8_t mode, uint8_t firstColumn, uint8_t lastColumn, uint8_t firstRow,
                               uint8_t lastRow) {
    C(mode).C(0x15).D({firstColumn, lastColumn}).Wait(1).C(0x75).D({firstRow, lastRow}).Wait(1);
    return C(0x5C);
}

// Keeps writes, reads and marks in their recorded order.
std::vector<PortAccess> TestStream::Reached() const {
    std::vector<PortAccess> reached;
    for (const PortAccess& a : accesses_) {
        if (a.Kind != AccessKind::Wait) reached.push_back(a);
    }
    return reached;
}
