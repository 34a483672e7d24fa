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
    if (std::string port = SettingText(lookup, "C350LCD_BRIDGE"); Upper(port) == "AUTO") {
        settings.Search = true;
    } else if (!port.empty()) {
        if (port.starts_with("\\\\.\\")) port.erase(0, 4);  // the device path is made from the name
        const auto fitting = [](char c) { return c > ' ' && c != '\\' && c != '/' && c != ':'; };
        if (!port.empty() && port.size() <= 64 && std::all_of(port.begin(), port.end(), fitting)) {
            settings.Port = Upper(port);
        } else {
            settings.Ignored.push_back(IgnoredSetting("C350LCD_BRIDGE", port,
                                                      "not the name of a serial port, such as COM5; no port is opened"));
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

std::string NoPortNamed(const std::vector<SerialPortName>& ports) {
    const std::string how = "C350LCD_BRIDGE=" + (ports.empty() ? std::string("COM5") : ports.front().Name) +
                            " in DLPORTIO.ini beside the bridge's DLPORTIO.DLL, or in the environment";
    if (ports.empty()) return "no USB serial port is present: plug in the board, then name its port: " + how;
    std::string listed;
    for (const SerialPortName& port : ports) {
        if (!listed.empty()) listed += ", ";
        // Windows's descriptions mostly end with the name already: "USB-SERIAL CH340 (COM5)".
        if (port.Description.find(port.Name) != std::string::npos) {
            listed += port.Description;
        } else {
            listed += port.Description.empty() ? port.Name : port.Name + " (" + port.Description + ")";
        }
    }
    return "the USB serial ports present: " + listed + "; name the board's: " + how +
           " (C350LCD_BRIDGE=auto opens each to look for it, resetting the Arduino-class boards behind them)";
}
