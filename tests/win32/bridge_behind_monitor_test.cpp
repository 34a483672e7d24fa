// The bridge standing behind the monitor: in this program's folder the monitor is DLPORTIO.DLL
// and the bridge is its dlportio_real.dll. The monitor forwards every access to the bridge and
// shows the bridge's state line in its window, under its own two lines; no board is behind
// the bridge's port here, and the line says so.
#include <gtest/gtest.h>

#include "tests/win32/monitor_support.hpp"

namespace {

TEST(BridgeBehindMonitor, TheMonitorShowsTheBridgesStateLine) {
    SetEnvironmentVariableA("C350LCD_BRIDGE", "COM7");  // nothing is linked there
    SetEnvironmentVariableA("C350LCD_TRACE", "off");
    HMODULE driver = LoadLibraryA("c350lcd.dll");
    ASSERT_NE(driver, nullptr);
    DRIVER_ENTRY(driver, LCD_SetIOPropertys)("378", 0, 0, 0, 0, 98, 67, 0, 0, 1, 0x80, 0, 0, 0);
    DRIVER_ENTRY(driver, LCD_Init)();
    HWND window = nullptr;
    const std::vector<std::string> lines = ShownLines(window, [](const std::vector<std::string>& shown) {
        return shown[2].starts_with("bridge: COM7 at 2000000 baud: no board (cannot open: COM7: ");
    });
    ASSERT_FALSE(lines.empty()) << "the window never showed the bridge's line";
    EXPECT_TRUE(lines[0].starts_with("forwarding to ")) << lines[0];
    EXPECT_NE(lines[0].find("dlportio_real.dll"), std::string::npos) << lines[0];
    EXPECT_NE(lines[2].find("; longest access "), std::string::npos) << lines[2];
    DRIVER_ENTRY(driver, LCD_CleanUp)();
    FreeLibrary(driver);
}

}  // namespace
