// The PE header check behind "it is a 64-bit library": offsets taken from a file's own bytes
// are checked against what was read, whatever they say.
#include "tools/monitor/pe_header.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A file's first bytes: "MZ", its pointer to the PE header at 0x3C, "PE\0\0" and the machine there.
std::vector<uint8_t> Head(std::size_t size, uint32_t pointer, unsigned machine) {
    std::vector<uint8_t> head(size, 0);
    head[0] = 'M';
    head[1] = 'Z';
    for (int i = 0; i < 4; ++i) head[0x3C + i] = static_cast<uint8_t>(pointer >> 8 * i);
    if (uint64_t{pointer} + 6 <= size) {
        head[pointer] = 'P';
        head[pointer + 1] = 'E';
        head[pointer + 4] = static_cast<uint8_t>(machine);
        head[pointer + 5] = static_cast<uint8_t>(machine >> 8);
    }
    return head;
}

TEST(PeHeader, NamesTheMachineOrNothingWithoutReadingBeyondTheBytes) {
    EXPECT_EQ(PeMachine(Head(512, 0x40, 0x8664)), 0x8664u);
    EXPECT_EQ(PeMachine(Head(512, 0x40, 0x14C)), 0x14Cu);
    EXPECT_EQ(PeMachine(Head(0x46, 0x40, 0xAA64)), 0xAA64u);  // the machine in the last two bytes read
    std::vector<uint8_t> noSignature = Head(512, 0x80, 0x8664);
    noSignature[0x80] = 'N';
    const struct {
        const char* Name;
        std::vector<uint8_t> Bytes;
    } notPe[] = {
        {"nothing read", {}},
        {"shorter than the DOS header", std::vector<uint8_t>{'M', 'Z', 0, 0}},
        {"no MZ", std::vector<uint8_t>(512, 'x')},
        {"PE header one byte beyond what was read", Head(0x45, 0x40, 0x8664)},
        {"pointer beyond what was read", Head(512, 0x1000, 0x8664)},
        // pointer + 6 wraps to 2 in 32 bits: a check written that way reads 4 GB past the bytes.
        {"pointer near 4 GB", Head(512, 0xFFFFFFFC, 0x8664)},
        {"pointer at 4 GB less one", Head(512, 0xFFFFFFFF, 0x8664)},
        {"no PE signature", noSignature},
    };
    for (const auto& c : notPe) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(PeMachine(c.Bytes), std::nullopt);
    }
}

}  // namespace
