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

TEST(BridgeSettings, PortTexts) {
    const struct {
        const char* Text;
        const char* Port;  // "": searched for
        bool Ignored;
    } cases[] = {
        {"COM5", "COM5", false},     {" com12 ", "COM12", false}, {"\\\\.\\COM5", "COM5", false},
        {"auto", "", false},         {"AUTO", "", false},         {"", "", false},
        {"   ", "", false},          {"COM 5", "", true},         {"C:\\COM5", "", true},
        {"/dev/ttyUSB0", "", true},  {"\\\\.\\", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        const BridgeSettings s = Read({{"C350LCD_BRIDGE", c.Text}});
        EXPECT_EQ(s.Port, c.Port);
        ASSERT_EQ(s.Ignored.size(), c.Ignored ? 1u : 0u);
        if (c.Ignored) EXPECT_NE(s.Ignored[0].find("USB serial ports are searched"), std::string::npos);
    }
    EXPECT_EQ(Read({}).Port, "");
}

// The speeds and clocks are the board's and no others; anything else, a number or not, is named
// with the same words as the LCDd module's Speed= and Clock= (tests/lcdd).
TEST(BridgeSettings, SpeedsAndClocks) {
    const std::string speeds = "not a speed of the bridge's board: give 2000000 (16 MHz) or 1000000 (8 MHz); 2000000 used";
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
