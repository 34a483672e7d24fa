// Power-up and shut-down, with and without the start-up picture.
#include <algorithm>

#include "controller/controller.hpp"
#include "controller/startup_picture.hpp"
#include "host_interface/driver_settings.hpp"
#include "host_interface/entry_points.hpp"
#include "tests/native/driver_fixture.hpp"

namespace {

using PowerTest = DriverTest;

const std::vector<std::string> SequenceBeforePicture = {
    "data-register 0C", "wait 1", "data-register 0E", "wait 1",
    "C 94", "C D1", "C 20", "D 07", "C CA", "D 10", "C F7", "D 28", "D 2C", "D 05",
    "C A7", "C D6", "C 81", "D 00", "D 00", "C F2", "D 0D", "D 06",
    "C CE", "D 00", "D 02", "D 04", "D 06", "D 09", "D 0B", "D 0D", "D 0F",
            "D 00", "D 02", "D 04", "D 06", "D 09", "D 0B", "D 0D", "D 0F",
            "D 00", "D 04", "D 0B", "D 0F",
    "C BB", "D 01"};
const std::vector<std::string> SequenceAfterPicture = {
    "C BC", "D 00", "D 00", "D 01",
    "C 15", "D 03", "D 64", "wait 1",
    "C 75", "D 00", "D 42", "wait 1",
    "C 8E", "D 00", "D 00", "D 67", "D 4F",
    "C AF"};

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::size_t Count(const std::vector<std::string>& sent, char kind) {
    return std::count_if(sent.begin(), sent.end(),
                         [kind](const std::string& s) { return s.size() == 4 && s[0] == kind; });
}

std::vector<std::string> PictureSequence() {
    std::vector<std::string> picture = {"C BC", "D 00", "D 01", "D 02",
                                        "C 15", "D 00", "D 32", "wait 1",
                                        "C 75", "D 00", "D 4F", "wait 1", "C 5C"};
    for (const uint8_t byte : StartupPicture) {
        picture.push_back(Describe(WireItem{WireKind::Data, byte, 0}));
    }
    picture.insert(picture.end(), {"C AF", "wait 2000"});
    return picture;
}

TEST_F(PowerTest, PowerUpWithoutThePicture) {
    PicturePending = false;
    LCD_Init();
    const auto sent = Sent();
    EXPECT_EQ(sent, Concat(SequenceBeforePicture, SequenceAfterPicture));
    EXPECT_EQ(Count(sent, 'C'), 16u);
    EXPECT_EQ(Count(sent, 'D'), 41u);
    EXPECT_TRUE(Decoded().Faults.empty());
}

TEST_F(PowerTest, FirstPowerUpShowsThePictureOnceAtFullSize) {
    LCD_Init();
    const auto sent = Sent();
    EXPECT_EQ(sent, Concat(Concat(SequenceBeforePicture, PictureSequence()), SequenceAfterPicture));
    EXPECT_EQ(Count(sent, 'C'), 21u);
    EXPECT_EQ(Count(sent, 'D'), 10299u);
    EXPECT_TRUE(Decoded().Faults.empty());

    LCD_CleanUp();
    recorder::Reset();
    LCD_Init();  // a second power-up in the same load: no picture
    EXPECT_EQ(Sent(), Concat(SequenceBeforePicture, SequenceAfterPicture));
}

TEST_F(PowerTest, NoPictureWhenTheFirstPowerUpIsNotAtFullSize) {
    const struct {
        uint32_t width, height;
    } sizes[] = {{97, 67}, {98, 66}, {1, 1}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(size.width);
        PicturePending = true;
        Panel.PanelWidth = size.width;
        Panel.PanelHeight = size.height;
        recorder::Reset();
        LCD_Init();
        EXPECT_EQ(Sent(), Concat(SequenceBeforePicture, SequenceAfterPicture));

        Panel.PanelWidth = 98;  // the size set right afterwards brings no picture either
        Panel.PanelHeight = 67;
        recorder::Reset();
        LCD_Init();
        EXPECT_EQ(Sent(), Concat(SequenceBeforePicture, SequenceAfterPicture));
    }
}

TEST_F(PowerTest, ResetPulseLeavesTheUpperLinesLowUntilTheFirstByte) {
    PicturePending = false;
    UseLink(0x378, 0, 0xF0);
    LCD_Init();
    const auto data = WritesTo(0x378);
    ASSERT_GE(data.size(), 3u);
    EXPECT_EQ(std::vector<int>(data.begin(), data.begin() + 3), (std::vector<int>{0x0C, 0x0E, 0xFE}));
}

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
        const char* last;
    } cases[] = {{0x00, "data-register 00"}, {0xF0, "data-register F0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.last);
        recorder::Reset();
        UseLink(0x378, 0, c.lineBits);
        Panel.ContrastEnabled = true;
        Panel.ContrastLevel = 0x80;
        LCD_CleanUp();
        EXPECT_EQ(Sent(), Bytes({"C AE", "C 95", "C D2", "C 20", "D 00", "C D6", "C 81", "D 00",
                                 "D 00", "control-register 03", c.last}));
        const auto& accesses = recorder::Accesses();
        ASSERT_GE(accesses.size(), 2u);
        EXPECT_EQ(accesses[accesses.size() - 2], (PortAccess{AccessKind::Write, 3, 0, 0x37A}));
        EXPECT_EQ(accesses.back(), (PortAccess{AccessKind::Write, c.lineBits, 0, 0x378}));
        EXPECT_TRUE(Panel.ContrastEnabled);  // shut-down turns the contrast off, not the setting
        EXPECT_EQ(Panel.ContrastLevel, 0x80);
        EXPECT_TRUE(PicturePending);
    }
}

}  // namespace
