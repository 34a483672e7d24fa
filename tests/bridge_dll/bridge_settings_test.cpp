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

TEST(BridgeSettings, Speeds) {
    const struct {
        const char* Text;
        uint32_t Speed;
        bool Ignored;
    } cases[] = {
        {"2000000", 2000000, false}, {" 1000000 ", 1000000, false}, {"1200", 1200, false},
        {"4000000", 4000000, false}, {"1199", 2000000, true},       {"4000001", 2000000, true},
        {"2M", 2000000, true},       {"-1", 2000000, true},         {"99999999999999", 2000000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        const BridgeSettings s = Read({{"C350LCD_BRIDGE_SPEED", c.Text}});
        EXPECT_EQ(s.Speed, c.Speed);
        ASSERT_EQ(s.Ignored.size(), c.Ignored ? 1u : 0u);
        if (c.Ignored) EXPECT_NE(s.Ignored[0].find("2000000 used"), std::string::npos) << s.Ignored[0];
    }
    EXPECT_EQ(Read({}).Speed, DefaultBridgeSpeed);
}

}  // namespace
