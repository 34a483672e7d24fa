// Power-up and shut-down, with and without the start-up picture.
#include <algorithm>

#include "controller/controller.hpp"
#include "controller/startup_picture.hpp"
#include "host_interface/driver_settings.hpp"
#include "host_interface/entry_points.hpp"
#include "tests/driver/driver_fixture.hpp"
#include "tests/expected_sequences.hpp"

namespace {

using PowerTest = DriverTest;

// With PicturePending cleared, LCD_Init must send exactly the picture-free power-up, and nothing
// decoded from it may be a fault.
TEST_F(PowerTest, PowerUpWithoutThePicture) {
    PicturePending = false;
    LCD_Init();
    const auto sent = Sent();
    EXPECT_EQ(sent, expected::PowerUp());
    // 16 commands are the 11 before the picture's place and the 5 after it, and the 41 data bytes
    // split 30 before and 11 after; CountOf skips the wait and register items.
    EXPECT_EQ(expected::CountOf(sent, 'C'), 16u);
    EXPECT_EQ(expected::CountOf(sent, 'D'), 41u);
    EXPECT_TRUE(Decoded().Faults.empty());
}

// Without setting PicturePending, the first LCD_Init is expected to carry the picture. 21 commands
// are the 16 plus C BC, C 15, C 75, C 5C and C AF. 10299 data bytes are the 41, plus 7 window
// bytes, plus 67 rows × 153 packed bytes.
TEST_F(PowerTest, FirstPowerUpShowsThePictureOnceAtFullSize) {
    LCD_Init();
    const auto sent = Sent();
    EXPECT_EQ(sent, expected::PowerUpWithPicture(StartupPicture));
    EXPECT_EQ(expected::CountOf(sent, 'C'), 21u);
    EXPECT_EQ(expected::CountOf(sent, 'D'), 10299u);
    EXPECT_TRUE(Decoded().Faults.empty());

    LCD_CleanUp();
    // Clears the recorded accesses so Sent() holds only the second power-up.
    recorder::Reset();
    LCD_Init();  // a second power-up in the same load: no picture
    EXPECT_EQ(Sent(), expected::PowerUp());
}

// A power-up at any size other than 98x67 withholds the picture and also uses it up, so the
// full-size power-up right after sends none.
TEST_F(PowerTest, NoPictureWhenTheFirstPowerUpIsNotAtFullSize) {
    const struct {
        uint32_t width, height;
    } sizes[] = {{97, 67}, {98, 66}, {1, 1}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(size.width);
        // Set again each round because the previous round's power-up used it up.
        PicturePending = true;
        Panel.PanelWidth = size.width;
        Panel.PanelHeight = size.height;
        recorder::Reset();
        LCD_Init();
        EXPECT_EQ(Sent(), expected::PowerUp());

        Panel.PanelWidth = 98;  // the size set right afterwards brings no picture either
        Panel.PanelHeight = 67;
        recorder::Reset();
        LCD_Init();
        EXPECT_EQ(Sent(), expected::PowerUp());
    }
}

// With line bits 0xF0, the two reset-pulse writes 0x0C and 0x0E to the data port keep the upper
// nibble clear; 0xFE, the write after them, is the first to carry it.
TEST_F(PowerTest, ResetPulseLeavesTheUpperLinesLowUntilTheFirstByte) {
    PicturePending = false;
    UseLink(0x378, 0, 0xF0);
    LCD_Init();
    const auto data = WritesTo(0x378);
    ASSERT_GE(data.size(), 3u);
    EXPECT_EQ(std::vector<int>(data.begin(), data.begin() + 3), (std::vector<int>{0x0C, 0x0E, 0xFE}));
}

// A stored level of 0x80 with contrast enabled must reach the panel as C 81, D 20, D 05 during
// power-up.
TEST_F(PowerTest, PowerUpSendsTheStoredContrast) {
    PicturePending = false;
    Panel.ContrastEnabled = true;
    Panel.ContrastLevel = 0x80;
    LCD_Init();
    const auto sent = Sent();
    const auto contrast = std::find(sent.begin(), sent.end(), "C 81");
    ASSERT_NE(contrast, sent.end());
    EXPECT_EQ(std::vector<std::string>(contrast, contrast + 3), Bytes({"C 81", "D 20", "D 05"}));
}

TEST_F(PowerTest, ShutDownSequence) {
    const struct {
        uint8_t lineBits;
    } cases[] = {{0x00}, {0xF0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lineBits);
        recorder::Reset();
        UseLink(0x378, 0, c.lineBits);
        Panel.ContrastEnabled = true;
        Panel.ContrastLevel = 0x80;
        LCD_CleanUp();
        EXPECT_EQ(Sent(), expected::ShutDown(c.lineBits));
        const auto& accesses = recorder::Accesses();
        ASSERT_GE(accesses.size(), 2u);
        // The last two accesses are 3 written to 0x37A, then the data port set to the case's line
        // bits.
        EXPECT_EQ(accesses[accesses.size() - 2], (PortAccess{AccessKind::Write, 3, 0, 0x37A}));
        EXPECT_EQ(accesses.back(), (PortAccess{AccessKind::Write, c.lineBits, 0, 0x378}));
        EXPECT_TRUE(Panel.ContrastEnabled);  // shut-down turns the contrast off, not the setting
        EXPECT_EQ(Panel.ContrastLevel, 0x80);
        EXPECT_TRUE(PicturePending);
    }
}

}  // namespace
