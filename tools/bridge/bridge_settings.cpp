#include "tools/bridge/bridge_settings.hpp"

#include <algorithm>
#include <cctype>

#include "bridge/host/board_settings.hpp"

namespace {

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

BridgeSettings ReadBridgeSettings(const SettingLookup& lookup) {
    BridgeSettings settings;
    if (std::string port = SettingText(lookup, "C350LCD_BRIDGE"); !port.empty() && Upper(port) != "AUTO") {
        if (port.starts_with("\\\\.\\")) port.erase(0, 4);  // the device path is made from the name
        const auto fitting = [](char c) { return c > ' ' && c != '\\' && c != '/' && c != ':'; };
        if (!port.empty() && port.size() <= 64 && std::all_of(port.begin(), port.end(), fitting)) {
            settings.Port = Upper(port);
        } else {
            settings.Ignored.push_back(IgnoredSetting(
                "C350LCD_BRIDGE", port, "not the name of a serial port, such as COM5; the USB serial ports are searched"));
        }
    }
    // Any text that is not one of the board's speeds or clocks, numbers or not, gets the same words.
    if (const std::string speed = SettingText(lookup, "C350LCD_BRIDGE_SPEED"); !speed.empty()) {
        const std::optional<uint64_t> value = WholeNumberIn(speed, 0, UINT32_MAX);
        if (value && bridge::IsBoardSpeed(static_cast<uint32_t>(*value))) {
            settings.Speed = static_cast<uint32_t>(*value);
        } else {
            settings.Ignored.push_back(IgnoredSetting("C350LCD_BRIDGE_SPEED", speed,
                                                      bridge::NotABoardSpeed() + "; " + std::to_string(settings.Speed) +
                                                          " used"));
        }
    }
    if (const std::string clock = SettingText(lookup, "C350LCD_BRIDGE_CLOCK"); !clock.empty()) {
        const std::optional<uint64_t> value = WholeNumberIn(clock, 0, UINT8_MAX);
        if (value && bridge::IsPanelClock(static_cast<uint32_t>(*value))) {
            settings.ClockMHz = static_cast<uint8_t>(*value);
        } else {
            settings.Ignored.push_back(IgnoredSetting("C350LCD_BRIDGE_CLOCK", clock,
                                                      bridge::NotAPanelClock() + "; " +
                                                          std::to_string(settings.ClockMHz) + " used"));
        }
    }
    return settings;
}
