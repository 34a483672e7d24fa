// DLPORTIO.ini, the settings file of the monitor and the bridge, read through both tools'
// readers: its lines, the environment before it, and each problem named once, by one reader.
#include <gtest/gtest.h>

#include <map>

#include "tools/bridge/bridge_settings.hpp"
#include "tools/monitor/monitor_settings.hpp"
#include "tools/windows_common/setting_text.hpp"

namespace {

SettingLookup Environment(std::map<std::string, std::string> variables) {
    return [variables = std::move(variables)](const char* name) -> std::optional<std::string> {
        const auto found = variables.find(name);
        if (found == variables.end()) return std::nullopt;
        return found->second;
    };
}

// Lines as Notepad writes them (CRLF, a byte-order mark), comments, blanks, any case in a key,
// blanks around the =, a folder with blanks and no quotes, a key given twice.
TEST(SettingsFile, LinesCommentsAndBlanks) {
    const SettingsFile file = ReadSettingsFile(
        "\xEF\xBB\xBF; the bridge board on the left socket\r\n"
        "\r\n"
        "   # the 8 MHz board\r\n"
        "c350lcd_bridge = com5\r\n"
        "C350LCD_BRIDGE_SPEED=1000000\r\n"
        "C350LCD_TRACE=D:\\c350 traces\\\r\n"
        "C350LCD_SCALE=2\r\n"
        "C350LCD_SCALE=3");  // no line end at the end
    EXPECT_TRUE(file.Problems.empty()) << file.Problems.front();
    const BridgeSettings bridge = ReadBridgeSettings(EnvironmentThenFile(Environment({}), file));
    EXPECT_EQ(bridge.Port, "COM5");
    EXPECT_EQ(bridge.Speed, 1000000u);
    const MonitorSettings monitor = ReadMonitorSettings(EnvironmentThenFile(Environment({}), file));
    EXPECT_EQ(monitor.TraceFolder, "D:\\c350 traces\\");
    EXPECT_EQ(monitor.Scale, 3);
}

// Lines that are no setting are the file's problems, one each with its line; the rest counts.
TEST(SettingsFile, ALineThatIsNoSettingIsNamedWithItsNumber) {
    const SettingsFile file = ReadSettingsFile(
        "[bridge]\n"
        "C350LCD_BRIDGE=COM5\n"
        "C350LCD_BRIGDE=COM6\n"
        "=COM7\n"
        "C350LCD_BRIDGE_CLOCK 4\n");
    EXPECT_EQ(file.Problems,
              (std::vector<std::string>{
                  "DLPORTIO.ini line 1: \"[bridge]\" ignored: not KEY=value",
                  "DLPORTIO.ini line 3: \"C350LCD_BRIGDE=COM6\" ignored: C350LCD_BRIGDE is no setting of the monitor "
                  "or the bridge",
                  "DLPORTIO.ini line 4: \"=COM7\" ignored: no key before the =",
                  "DLPORTIO.ini line 5: \"C350LCD_BRIDGE_CLOCK 4\" ignored: not KEY=value",
              }));
    EXPECT_EQ(ReadBridgeSettings(EnvironmentThenFile(Environment({}), file)).Port, "COM5");
}

// The environment wins, key by key, even with a value not understood (one set to nothing does
// not count); a bad value in the file
// is named by the reader whose setting it is, as the environment's are, and its default used.
TEST(SettingsFile, TheEnvironmentWinsAndABadValueIsNamedByItsOwnReader) {
    const SettingsFile file = ReadSettingsFile(
        "C350LCD_BRIDGE=COM5\n"
        "C350LCD_BRIDGE_CLOCK=4\n"
        "C350LCD_BRIDGE_SPEED=115200\n"
        "C350LCD_SCALE=2\n"
        "C350LCD_WINDOW=off\n");
    const SettingLookup both = EnvironmentThenFile(
        Environment({{"C350LCD_BRIDGE", "COM9"}, {"C350LCD_SCALE", "x"}, {"C350LCD_WINDOW", " "}}), file);
    const BridgeSettings bridge = ReadBridgeSettings(both);
    EXPECT_EQ(bridge.Port, "COM9");
    EXPECT_EQ(bridge.ClockMHz, 4u);
    EXPECT_EQ(bridge.Speed, 2000000u);
    EXPECT_EQ(bridge.Ignored, (std::vector<std::string>{"C350LCD_BRIDGE_SPEED=\"115200\" ignored: not a speed of the "
                                                        "bridge's board: give 2000000 (16 MHz), 1000000 (8 MHz) or "
                                                        "500000 (16 or 8 MHz); "
                                                        "2000000 used"}));
    const MonitorSettings monitor = ReadMonitorSettings(both);
    EXPECT_EQ(monitor.Scale, DefaultScale);
    EXPECT_FALSE(monitor.Window);
    EXPECT_EQ(monitor.Ignored,
              (std::vector<std::string>{"C350LCD_SCALE=\"x\" ignored: not a whole number from 1 to 16; 4 used"}));
}

}  // namespace
