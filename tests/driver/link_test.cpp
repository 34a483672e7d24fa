// Serial byte transmission: the exact register writes of a byte, the delay reads, and the
// per-bit fault guard.
#include <climits>

#include "link/link.hpp"
#include "tests/driver/driver_fixture.hpp"

namespace {

using LinkTest = DriverTest;

// framing is the expected first write, to the data register at portBase. control lists every value
// expected at portBase + 2, in order.
struct ByteCase {
    const char* name;
    bool command;
    uint8_t value;
    uint32_t portBase;
    uint8_t lineBits;
    int framing;
    std::vector<int> control;
};

std::vector<int> Repeat(std::vector<int> pair, int times) {
    std::vector<int> out;
    for (int i = 0; i < times; ++i) out.insert(out.end(), pair.begin(), pair.end());
    return out;
}

TEST_F(LinkTest, ShiftsEachByteMostSignificantBitFirst) {
    // Each bit takes two control writes: 2 then 0 for a one, 3 then 1 for a zero, so A5 (1010
    // 0101) gives 2 0 3 1 2 0 3 1 3 1 2 0 3 1 2 0. The framing value is the line bits with 0E for
    // a command or 0F for data, so line bits F0 give FE or FF.
    const ByteCase cases[] = {
        {"command A5", true, 0xA5, 0x378, 0x00, 0x0E,
         {2, 0, 3, 1, 2, 0, 3, 1, 3, 1, 2, 0, 3, 1, 2, 0}},
        {"data 00 with upper lines", false, 0x00, 0x378, 0xF0, 0xFF, Repeat({3, 1}, 8)},
        {"data FF", false, 0xFF, 0x378, 0x00, 0x0F, Repeat({2, 0}, 8)},
        {"command 01 with upper lines", true, 0x01, 0x3BC, 0xF0, 0xFE,
         {3, 1, 3, 1, 3, 1, 3, 1, 3, 1, 3, 1, 3, 1, 2, 0}},
        {"data 80", false, 0x80, 0x278, 0x00, 0x0F,
         {2, 0, 3, 1, 3, 1, 3, 1, 3, 1, 3, 1, 3, 1, 3, 1}},
    };
    for (const ByteCase& c : cases) {
        SCOPED_TRACE(c.name);
        recorder::Reset();
        UseLink(c.portBase, 0, c.lineBits);
        c.command ? SendCommandByte(c.value) : SendDataByte(c.value);

        const auto& accesses = recorder::Accesses();
        // With no delay, a byte is exactly one framing write and sixteen control writes.
        ASSERT_EQ(accesses.size(), 17u);
        EXPECT_EQ(accesses[0], (PortAccess{AccessKind::Write, uint8_t(c.framing), 0, c.portBase}));
        EXPECT_EQ(WritesTo(c.portBase + 2), c.control);
        // The panel's view agrees: the decoder that later tests rely on reads the same byte.
        const LinkItem byte{c.command ? LinkKind::Command : LinkKind::Data, c.value, 0};
        EXPECT_EQ(Sent(), std::vector<std::string>{Describe(byte)});
    }
}

// The control register is at portBase + 2, so a base of 0xFFFFFFFF wraps it to 1, while the
// framing write stays at the base.
TEST_F(LinkTest, ControlRegisterAddressWrapsIn32Bits) {
    UseLink(0xFFFFFFFF, 0, 0x00);
    SendDataByte(0x00);
    EXPECT_EQ(WritesTo(0xFFFFFFFF), std::vector<int>{0x0F});
    EXPECT_EQ(WritesTo(0x00000001).size(), 16u);
}

// A delay n above zero adds n reads of port 0x220 after each of the 16 control writes. Zero, or
// any negative delay, adds none.
TEST_F(LinkTest, DelayReadsFollowEveryControlWrite) {
    struct {
        int32_t delay;
        std::size_t readsAfterEachControlWrite;
    } const cases[] = {{0, 0}, {-1, 0}, {INT_MIN, 0}, {1, 1}, {3, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.delay);
        recorder::Reset();
        UseLink(0x378, c.delay, 0x00);
        SendCommandByte(0x5C);

        const auto& accesses = recorder::Accesses();
        ASSERT_EQ(accesses.size(), 17 + 16 * c.readsAfterEachControlWrite);
        EXPECT_EQ(accesses[0].Kind, AccessKind::Write);  // the framing write is not delayed
        // Steps from one control write to the next, skipping over its reads.
        for (std::size_t i = 1; i < accesses.size(); i += 1 + c.readsAfterEachControlWrite) {
            EXPECT_EQ(accesses[i].Port, 0x37Au);
            for (std::size_t r = 1; r <= c.readsAfterEachControlWrite; ++r) {
                EXPECT_EQ(accesses[i + r], (PortAccess{AccessKind::Read, 0, 0, 0x220}));
            }
        }
    }
}

// Direct register writes send neither a framing write nor delay reads, even with delay 5.
// DelayReads on its own reads 0x220 five times.
TEST_F(LinkTest, PlainRegisterWritesHaveNoFramingAndNoDelay) {
    UseLink(0x278, 5, 0xF0);
    WriteDataRegister(0x0C);
    WriteControlRegister(0x03);
    DelayReads();
    const std::vector<PortAccess> expected = {
        {AccessKind::Write, 0x0C, 0, 0x278}, {AccessKind::Write, 0x03, 0, 0x27A},
        {AccessKind::Read, 0, 0, 0x220},     {AccessKind::Read, 0, 0, 0x220},
        {AccessKind::Read, 0, 0, 0x220},     {AccessKind::Read, 0, 0, 0x220},
        {AccessKind::Read, 0, 0, 0x220},
    };
    EXPECT_EQ(recorder::Accesses(), expected);
}

// The guard: a fault inside a bit skips the rest of that bit; the byte goes on with the next.
TEST_F(LinkTest, FaultInsideABitSkipsOnlyTheRestOfThatBit) {
    struct Case {
        const char* name;
        int32_t delay;
        recorder::FaultRule rule;
        std::vector<PortAccess> expected;  // after the framing write
    };
    auto control = [](uint8_t v, uint16_t flags = 0) {
        return PortAccess{AccessKind::Write, v, flags, 0x37A};
    };
    auto read = [](uint16_t flags = 0) { return PortAccess{AccessKind::Read, 0, flags, 0x220}; };

    // When every control write faults, each bit keeps only its set-up write, marked faulted. When
    // only values below 2 fault, each bit has its set-up write and its faulted completing write.
    std::vector<PortAccess> everyControlWrite, completingWrites;
    for (int bit = 7; bit >= 0; --bit) {
        // A one bit is set up with 2 and a zero with 3; the completing write is 2 less.
        const uint8_t setUp = ((0xA5 >> bit) & 1) ? 2 : 3;
        everyControlWrite.push_back(control(setUp, AccessFaulted));
        completingWrites.push_back(control(setUp));
        completingWrites.push_back(control(uint8_t(setUp - 2), AccessFaulted));
    }
    // 0xA5 = 1010 0101: the fault hits bit 6's first delay read; bit 6 loses its second write.
    std::vector<PortAccess> oneRead;
    for (int bit = 7; bit >= 0; --bit) {
        const uint8_t setUp = ((0xA5 >> bit) & 1) ? 2 : 3;
        oneRead.push_back(control(setUp));
        if (bit == 6) {
            oneRead.push_back(read(AccessFaulted));
            continue;
        }
        oneRead.push_back(read());
        oneRead.push_back(control(uint8_t(setUp - 2)));
        oneRead.push_back(read());
    }

    // With delay 1 the indices count from the framing write at 0. Bit 7 takes indices 1 to 4 and
    // bit 6's set-up is 5, so index 6 is bit 6's first read.
    Case cases[] = {
        {"every control write", 0,
         [](const PortAccess& a, std::size_t) { return a.Port == 0x37A; }, everyControlWrite},
        {"only completing writes", 0,
         [](const PortAccess& a, std::size_t) { return a.Port == 0x37A && a.Value < 2; },
         completingWrites},
        {"one delay read", 1,
         [](const PortAccess& a, std::size_t i) { return a.Kind == AccessKind::Read && i == 6; },
         oneRead},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder::Reset();
        UseLink(0x378, c.delay, 0x00);
        recorder::SetFaultRule(c.rule);
        SendCommandByte(0xA5);  // returns normally

        const auto& accesses = recorder::Accesses();
        ASSERT_FALSE(accesses.empty());
        EXPECT_EQ(accesses[0], (PortAccess{AccessKind::Write, 0x0E, 0, 0x378}));
        EXPECT_EQ(std::vector<PortAccess>(accesses.begin() + 1, accesses.end()), c.expected);
    }
}

// Index 16 is the first byte's last access, bit 0's completing write, so the fault has nothing
// left to skip. The second byte then sends all 17 accesses, 34 in all, and both framing writes are
// data's 0F.
TEST_F(LinkTest, FaultInTheLastBitEndsTheByte) {
    recorder::SetFaultRule([](const PortAccess&, std::size_t i) { return i == 16; });
    SendDataByte(0x00);
    SendDataByte(0xFF);  // the next byte is whole
    EXPECT_EQ(recorder::Accesses().size(), 34u);
    EXPECT_EQ(WritesTo(0x378), (std::vector<int>{0x0F, 0x0F}));
}

}  // namespace
