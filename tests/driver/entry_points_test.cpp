// The fixed answers, the entry points that do nothing, and the information record.
#include <array>
#include <cstring>

#include "host_interface/entry_points.hpp"
#include "tests/driver/driver_fixture.hpp"

namespace {

using EntryPointTest = DriverTest;

// GetCGRAMChar answers with its argument's low byte, so 0x1FF gives 0xFF. None of these calls may
// touch a port.
TEST_F(EntryPointTest, FixedAnswers) {
    EXPECT_EQ(LCD_HasColorDisplay(), 1);
    EXPECT_EQ(LCD_IsReadyToReceive(), 1);
    EXPECT_EQ(LCD_GetCGRAMChar(0x41), 0x41);
    EXPECT_EQ(LCD_GetCGRAMChar(0x1FF), 0xFF);
    LCD_Customize({});
    LCD_SetCGRAMChar({});
    LCD_SetOutputAddress({});
    LCD_SendToMemory({});
    LCD_SendToController({});
    EXPECT_TRUE(recorder::Accesses().empty());
}

TEST_F(EntryPointTest, InformationRecordOverwritesAll264Bytes) {
    // The area is one byte longer than the record and filled with 0xCC, so any write past
    // DriverInfoSize would show at index 264. The record is 52 name bytes, zeros up to byte 255,
    // then eight bytes.
    std::array<uint8_t, DriverInfoSize + 1> area;
    area.fill(0xCC);
    EXPECT_EQ(DLL_GetInfo(area.data()), area.data());

    const char name[] = "MOTOROLA C236, C250, C350 COLOR LCD v1.0  (SSD1770)";
    static_assert(sizeof name == 52);
    EXPECT_EQ(std::memcmp(area.data(), name, sizeof name), 0);  // with its terminator at 51
    for (std::size_t i = 52; i < 256; ++i) EXPECT_EQ(area[i], 0) << "byte " << i;
    EXPECT_EQ(std::vector<int>(area.begin() + 256, area.begin() + 264),
              (std::vector<int>{1, 0, 0, 1, 0, 6, 8, 6}));
    EXPECT_EQ(area[264], 0xCC);  // and nothing after them
    EXPECT_TRUE(recorder::Accesses().empty());
}

// A null address is handed back as null, and nothing is written or sent.
TEST_F(EntryPointTest, InformationRecordWithNullAddressWritesNothing) {
    EXPECT_EQ(DLL_GetInfo(nullptr), nullptr);
    EXPECT_TRUE(recorder::Accesses().empty());
}

}  // namespace
