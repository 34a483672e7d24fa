// LCD_SetIOPropertys: the port text, the clamping, the contrast sent at once, and a failed
// call that changes nothing.
#include <string>

#include "host_interface/driver_settings.hpp"
#include "host_interface/entry_points.hpp"
#include "tests/driver/driver_fixture.hpp"

namespace {

using SettingsTest = DriverTest;

// The defaults make a call that succeeds: port 378, no delay, full 98x67 size, upper lines low and
// contrast disabled. Each test overrides only what it checks.
struct Call {
    const char* portText = "378";
    int32_t ioDelay = 0;
    uint32_t width = 98, height = 67, upperLines = 0, contrastEnabled = 0, contrastLevel = 0;
};

// Slot order used: port text, ignored, delay, ignored, ignored, width, height, upper lines,
// ignored, contrast enabled, contrast level, then three ignored.
void SetIOPropertys(const Call& c) {
    // The ignored slots carry junk, as a host may leave them.
    LCD_SetIOPropertys(c.portText, 0xDEAD, c.ioDelay, 0xDEAD, 0xDEAD, c.width, c.height,
                       c.upperLines, 0xDEAD, c.contrastEnabled, c.contrastLevel, 0xDEAD, 0xDEAD,
                       0xDEAD);
}

// Only the first 255 characters count, and leading zeros don't count toward the eight-digit limit.
// So "0FFFFFFFF" gives 0xFFFFFFFF, while "100000000" in the next test fails.
TEST_F(SettingsTest, PortTextIsHexadecimal) {
    const std::string zerosThenG = std::string(255, '0') + "G";
    const struct {
        std::string text;
        uint32_t portBase;
    } cases[] = {
        {"378", 0x378},       {"3bc", 0x3BC},        {"0378", 0x378},
        {"00000000278", 0x278}, {"aBcDeF", 0xABCDEF}, {"FFFFFFFF", 0xFFFFFFFF},
        {"0FFFFFFFF", 0xFFFFFFFF}, {zerosThenG, 0},  // the G lies beyond the 255 looked at
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        recorder::Reset();
        SetIOPropertys({.portText = c.text.c_str()});
        EXPECT_EQ(CurrentLinkSettings().PortBase, c.portBase);
        EXPECT_TRUE(recorder::RaisedErrors().empty());
    }
}

// Every bad text raises one message quoting "$" plus at most 255 characters of the text. It sends
// nothing to the port and keeps every stored setting checked below.
TEST_F(SettingsTest, BadPortTextRaisesItsMessageAndChangesNothing) {
    const std::string tooLong(300, 'x');
    const struct {
        std::string text;
        std::string shown;  // the text as the message shows it
    } cases[] = {
        {"", "$"},
        {"0x378", "$0x378"},
        {" 378", "$ 378"},
        {"378 ", "$378 "},
        {"-1", "$-1"},
        {"37G", "$37G"},
        {"100000000", "$100000000"},  // nine significant digits
        {"\xB3", "$\xB3"},
        {tooLong, "$" + tooLong.substr(0, 255)},
    };
    // Stores values unlike both the defaults and the failing call's values, so any change made by
    // a failing call would show.
    SetIOPropertys({.portText = "3BC", .ioDelay = 2, .width = 50, .height = 40, .upperLines = 1,
                    .contrastEnabled = 1, .contrastLevel = 0x80});
    const DriverSettings before = CurrentDriverSettings();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        recorder::Reset();
        SetIOPropertys({.portText = c.text.c_str(), .ioDelay = 7, .width = 10, .height = 10,
                        .upperLines = 0, .contrastEnabled = 0, .contrastLevel = 3});

        EXPECT_EQ(recorder::RaisedErrors(),
                  std::vector<std::string>{"'" + c.shown + "' is not a valid integer value"});
        // Not even the contrast goes out when the port text fails.
        EXPECT_TRUE(recorder::Accesses().empty());
        const DriverSettings after = CurrentDriverSettings();
        EXPECT_EQ(after.Link.PortBase, before.Link.PortBase);
        EXPECT_EQ(after.Link.IoDelay, before.Link.IoDelay);
        EXPECT_EQ(after.Link.LineBits, before.Link.LineBits);
        EXPECT_EQ(after.Panel.PanelWidth, before.Panel.PanelWidth);
        EXPECT_EQ(after.Panel.PanelHeight, before.Panel.PanelHeight);
        EXPECT_EQ(after.Panel.ContrastEnabled, before.Panel.ContrastEnabled);
        EXPECT_EQ(after.Panel.ContrastLevel, before.Panel.ContrastLevel);
    }
}

// A null text fails the same way, with NullPortTextMessage; the delay 9 and width 10 it carried
// are not stored.
TEST_F(SettingsTest, NullPortTextRaisesAndChangesNothing) {
    SetIOPropertys({.portText = nullptr, .ioDelay = 9, .width = 10});
    EXPECT_EQ(recorder::RaisedErrors(), std::vector<std::string>{NullPortTextMessage});
    EXPECT_TRUE(recorder::Accesses().empty());
    EXPECT_EQ(CurrentLinkSettings().IoDelay, 0);
    EXPECT_EQ(Panel.PanelWidth, 98u);
}

// Width and height are clamped each on its own: 0, or anything above the maximum, becomes 98 for
// the width and 67 for the height. So 68 keeps its width but not its height.
TEST_F(SettingsTest, SizeOutOfRangeBecomesTheMaximum) {
    const struct {
        uint32_t given, width, height;
    } cases[] = {
        {0, 98, 67}, {1, 1, 1}, {50, 50, 50}, {67, 67, 67}, {68, 68, 67},
        {98, 98, 67}, {99, 98, 67}, {0xFFFFFFFF, 98, 67},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        SetIOPropertys({.width = c.given, .height = c.given});
        EXPECT_EQ(Panel.PanelWidth, c.width);
        EXPECT_EQ(Panel.PanelHeight, c.height);
    }
}

// In these cases the first data byte is the level divided by four (255 → 3F, 0x80 → 20, 3 → 00)
// and the second is 05. Disabled sends 00 00 whatever the level.
TEST_F(SettingsTest, ContrastIsSentAtOnceAndStored) {
    const struct {
        uint32_t enabled, level;
        const char* first;
        const char* second;
        bool storedEnabled;
    } cases[] = {
        {1, 255, "D 3F", "D 05", true},  {1, 3, "D 00", "D 05", true},
        {1, 0x80, "D 20", "D 05", true}, {0, 200, "D 00", "D 00", false},
        {0x100, 0x1FF, "D 00", "D 00", false},  // only the low bytes count
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        recorder::Reset();
        SetIOPropertys({.contrastEnabled = c.enabled, .contrastLevel = c.level});
        EXPECT_EQ(Sent(), Bytes({"C 81", c.first, c.second}));
        EXPECT_EQ(Panel.ContrastEnabled, c.storedEnabled);
        // Only the slot's low byte is kept: 0x1FF is stored as 0xFF, and 0x100 enables nothing.
        EXPECT_EQ(Panel.ContrastLevel, uint8_t(c.level));
    }
}

TEST_F(SettingsTest, ContrastGoesOutThroughTheLinkSettingsJustStored) {
    SetIOPropertys({.portText = "3BC", .ioDelay = 2, .upperLines = 0x101});
    EXPECT_EQ(CurrentLinkSettings().LineBits, 0xF0);
    EXPECT_EQ(WritesTo(0x3BC), (std::vector<int>{0xFE, 0xFF, 0xFF}));
    EXPECT_EQ(CountOf(AccessKind::Read), 3u * 16 * 2);

    recorder::Reset();
    SetIOPropertys({.portText = "378", .upperLines = 0x100});  // low byte zero: lines low
    // At the default delay of 0, the same three bytes go to 0x378 with the upper nibble clear and
    // no reads.
    EXPECT_EQ(WritesTo(0x378), (std::vector<int>{0x0E, 0x0F, 0x0F}));
    EXPECT_EQ(CountOf(AccessKind::Read), 0u);
}

// Two identical calls each send C 81 and the disabled bytes 00 00; nothing is skipped when the
// settings don't change.
TEST_F(SettingsTest, EveryCallSendsTheContrastAgain) {
    SetIOPropertys({});
    SetIOPropertys({});
    EXPECT_EQ(Sent(), Bytes({"C 81", "D 00", "D 00", "C 81", "D 00", "D 00"}));
}

}  // namespace
