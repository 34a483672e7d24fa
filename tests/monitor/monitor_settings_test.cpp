// The monitor's settings: what each variable accepts, and a value not understood ignored with
// the reason and the default kept.
#include "tools/monitor/monitor_settings.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

MonitorSettings Read(const std::map<std::string, std::string>& variables) {
    return ReadMonitorSettings([&variables](const char* name) -> std::optional<std::string> {
        const auto found = variables.find(name);
        if (found == variables.end()) return std::nullopt;
        return found->second;
    });
}

TEST(MonitorSettings, NothingSetGivesTheDefaults) {
    const MonitorSettings s = Read({});
    EXPECT_TRUE(s.Window);
    EXPECT_EQ(s.Scale, DefaultScale);
    EXPECT_TRUE(s.Trace);
    EXPECT_EQ(s.TraceFolder, "");
    EXPECT_EQ(s.TraceCapBytes, 1024u << 20);
    EXPECT_TRUE(s.Ignored.empty());
}

TEST(MonitorSettings, SwitchesTakeTheUsualWordsInAnyCase) {
    for (const char* off : {"0", "no", "false", "off", "OFF", "No", " off ", "\tfalse"}) {
        SCOPED_TRACE(off);
        const MonitorSettings s = Read({{"C350LCD_WINDOW", off}, {"C350LCD_TRACE", off}, {"C350LCD_TRACE_MB", off}});
        EXPECT_FALSE(s.Window);
        EXPECT_FALSE(s.Trace);
        EXPECT_EQ(s.TraceCapBytes, 0u);  // the cap off: none
        EXPECT_TRUE(s.Ignored.empty());
    }
    for (const char* on : {"1", "yes", "true", "on", "ON", "", "  "}) {
        SCOPED_TRACE(on);
        const MonitorSettings s = Read({{"C350LCD_WINDOW", on}, {"C350LCD_TRACE", on}});
        EXPECT_TRUE(s.Window);
        EXPECT_TRUE(s.Trace);
        EXPECT_EQ(s.TraceFolder, "");  // the default folder
        EXPECT_TRUE(s.Ignored.empty());
    }
}

TEST(MonitorSettings, NumbersInTheirRange) {
    EXPECT_EQ(Read({{"C350LCD_SCALE", "1"}}).Scale, 1);
    EXPECT_EQ(Read({{"C350LCD_SCALE", " 16 "}}).Scale, 16);
    EXPECT_EQ(Read({{"C350LCD_SCALE", "08"}}).Scale, 8);
    EXPECT_EQ(Read({{"C350LCD_TRACE_MB", "1"}}).TraceCapBytes, 1u << 20);
    EXPECT_EQ(Read({{"C350LCD_TRACE_MB", "1048576"}}).TraceCapBytes, uint64_t{1} << 40);
}

TEST(MonitorSettings, AFolderIsKeptAsGiven) {
    // Not ASCII, and with a blank: "D:\traces\über パネル" in UTF-8.
    const std::string folder = "D:\\traces\\\xC3\xBC" "ber \xE3\x83\x91\xE3\x83\x8D\xE3\x83\xAB";
    EXPECT_EQ(Read({{"C350LCD_TRACE", folder + " "}}).TraceFolder, folder);
    EXPECT_EQ(Read({{"C350LCD_TRACE", std::string(400, 'x')}}).TraceFolder, std::string(400, 'x'));
}

TEST(MonitorSettings, AValueNotUnderstoodIsIgnoredSayingWhyAndTheDefaultStands) {
    const struct {
        const char* Name;
        const char* Value;
        const char* Said;
    } cases[] = {
        {"C350LCD_WINDOW", "maybe", "C350LCD_WINDOW=\"maybe\" ignored: not on or off; the window is shown"},
        {"C350LCD_SCALE", "abc", "C350LCD_SCALE=\"abc\" ignored: not a whole number from 1 to 16; 4 used"},
        {"C350LCD_SCALE", "0", "C350LCD_SCALE=\"0\" ignored: not a whole number from 1 to 16; 4 used"},
        {"C350LCD_SCALE", "17", "C350LCD_SCALE=\"17\" ignored: not a whole number from 1 to 16; 4 used"},
        {"C350LCD_SCALE", "-2", "C350LCD_SCALE=\"-2\" ignored: not a whole number from 1 to 16; 4 used"},
        {"C350LCD_SCALE", "2.5", "C350LCD_SCALE=\"2.5\" ignored: not a whole number from 1 to 16; 4 used"},
        {"C350LCD_SCALE", "99999999999999999999", "C350LCD_SCALE=\"99999999999999999999\" ignored"},
        {"C350LCD_TRACE_MB", "lots", "C350LCD_TRACE_MB=\"lots\" ignored: not a whole number of megabytes from 1 "
                                     "to 1048576, or off; 1024 used"},
        {"C350LCD_TRACE_MB", "1048577", "C350LCD_TRACE_MB=\"1048577\" ignored"},
        {"C350LCD_TRACE_MB", "1e3", "C350LCD_TRACE_MB=\"1e3\" ignored"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + "=" + c.Value);
        const MonitorSettings s = Read({{c.Name, c.Value}});
        ASSERT_EQ(s.Ignored.size(), 1u);
        EXPECT_TRUE(s.Ignored[0].starts_with(c.Said)) << s.Ignored[0];
        const MonitorSettings defaults = Read({});
        EXPECT_EQ(s.Window, defaults.Window);
        EXPECT_EQ(s.Scale, defaults.Scale);
        EXPECT_EQ(s.TraceCapBytes, defaults.TraceCapBytes);
    }
    // Each is named, in order.
    EXPECT_EQ(Read({{"C350LCD_SCALE", "x"}, {"C350LCD_WINDOW", "y"}, {"C350LCD_TRACE_MB", "z"}}).Ignored.size(), 3u);
}

}  // namespace
