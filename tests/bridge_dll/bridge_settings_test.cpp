// The bridge DLL's settings: which port texts name a port, the speed's range, and a value not
// understood ignored with the reason and the default kept.
#include "tools/bridge/bridge_settings.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

BridgeSettings Read(const std::map<std::string, std::string>& variables) {
    return ReadBridgeSettings([&variables](const char* name) -> std::optional<std::string> {
        const auto found = variables.find(name);
        if (found == variables.end()) return std::nullopt;
        return found->second;
    });
}

// A port named, auto (the search), or none: unset, blank, or a text that names no port, which
// opens nothing either.
TEST(BridgeSettings, PortTexts) {
    const struct {
        const char* Text;
        const char* Port;  // "": none named
        bool Search;
        bool Ignored;
    } cases[] = {
        {"COM5", "COM5", false, false},    {" com12 ", "COM12", false, false}, {"\\\\.\\COM5", "COM5", false, false},
        {"auto", "", true, false},         {"AUTO", "", true, false},          {" Auto ", "", true, false},
        {"", "", false, false},            {"   ", "", false, false},         {"COM 5", "", false, true},
        {"C:\\COM5", "", false, true},     {"/dev/ttyUSB0", "", false, true}, {"\\\\.\\", "", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        const BridgeSettings s = Read({{"C350LCD_BRIDGE", c.Text}});
        EXPECT_EQ(s.Port, c.Port);
        EXPECT_EQ(s.Search, c.Search);
        ASSERT_EQ(s.Ignored.size(), c.Ignored ? 1u : 0u);
        if (c.Ignored) EXPECT_NE(s.Ignored[0].find("; no port is opened"), std::string::npos) << s.Ignored[0];
    }
    EXPECT_EQ(Read({}).Port, "");
    EXPECT_FALSE(Read({}).Search);
}

// With no port named, the state line lists the USB serial ports by the names users see in the
// Device Manager, and says how to name the board's with the first of them.
TEST(BridgeSettings, NoPortNamedListsThePortsAndSaysHowToNameOne) {
    const std::string none = NoPortNamed({});
    EXPECT_EQ(none, "no USB serial port is present: plug in the board, then name its port: C350LCD_BRIDGE=COM5 in "
                    "DLPORTIO.ini beside the bridge's DLPORTIO.DLL, or in the environment");
    const std::string some = NoPortNamed({{"COM7", "USB-SERIAL CH340 (COM7)"}, {"COM9", "Arduino Uno"}, {"COM11", ""}});
    EXPECT_TRUE(some.starts_with("the USB serial ports present: USB-SERIAL CH340 (COM7), COM9 (Arduino Uno), COM11; "
                                 "name the board's: C350LCD_BRIDGE=COM7 in DLPORTIO.ini"))
        << some;
    EXPECT_NE(some.find("C350LCD_BRIDGE=auto opens each"), std::string::npos) << some;
}

// The speeds and clocks are the board's and no others; anything else, a number or not, is named
// with the same words as the LCDd module's Speed= and Clock= (tests/lcdd).
TEST(BridgeSettings, SpeedsAndClocks) {
    const std::string speeds =
        "not a speed of the bridge's board: give 2000000 (16 MHz), 1000000 (8 MHz) or 500000 (16 or 8 MHz); 2000000 used";
    const std::string clocks = "not a clock of the panel: give 8, 4, 2 or 1 (MHz); 8 used";
    const struct {
        const char* Name;
        const char* Text;
        uint32_t Speed;
        unsigned Clock;
        const std::string* Said;  // null: taken
    } cases[] = {
        {"C350LCD_BRIDGE_SPEED", "2000000", 2000000, 8, nullptr},
        {"C350LCD_BRIDGE_SPEED", " 1000000 ", 1000000, 8, nullptr},
        {"C350LCD_BRIDGE_SPEED", "500000", 500000, 8, nullptr},
        {"C350LCD_BRIDGE_SPEED", "921600", 2000000, 8, &speeds},
        {"C350LCD_BRIDGE_SPEED", "115200", 2000000, 8, &speeds},
        {"C350LCD_BRIDGE_SPEED", "4000000", 2000000, 8, &speeds},
        {"C350LCD_BRIDGE_SPEED", "2M", 2000000, 8, &speeds},
        {"C350LCD_BRIDGE_SPEED", "-1", 2000000, 8, &speeds},
        {"C350LCD_BRIDGE_SPEED", "99999999999999", 2000000, 8, &speeds},
        {"C350LCD_BRIDGE_CLOCK", "8", 2000000, 8, nullptr},
        {"C350LCD_BRIDGE_CLOCK", "4", 2000000, 4, nullptr},
        {"C350LCD_BRIDGE_CLOCK", "2", 2000000, 2, nullptr},
        {"C350LCD_BRIDGE_CLOCK", " 1", 2000000, 1, nullptr},
        {"C350LCD_BRIDGE_CLOCK", "3", 2000000, 8, &clocks},
        {"C350LCD_BRIDGE_CLOCK", "16", 2000000, 8, &clocks},
        {"C350LCD_BRIDGE_CLOCK", "0", 2000000, 8, &clocks},
        {"C350LCD_BRIDGE_CLOCK", "264", 2000000, 8, &clocks},  // 8 in a byte
        {"C350LCD_BRIDGE_CLOCK", "8MHz", 2000000, 8, &clocks},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + "=" + c.Text);
        const BridgeSettings s = Read({{c.Name, c.Text}});
        EXPECT_EQ(s.Speed, c.Speed);
        EXPECT_EQ(s.ClockMHz, c.Clock);
        ASSERT_EQ(s.Ignored.size(), c.Said ? 1u : 0u);
        if (c.Said) EXPECT_NE(s.Ignored[0].find(*c.Said), std::string::npos) << s.Ignored[0];
    }
    EXPECT_EQ(Read({}).Speed, 2000000u);
    EXPECT_EQ(Read({}).ClockMHz, 8u);
}

}  // namespace
