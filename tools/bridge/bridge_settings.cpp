#include "tools/bridge/bridge_settings.hpp"

#include <algorithm>

#include "bridge/host/board_settings.hpp"

namespace {

// A setting that is one of a few numbers (`accepts`): taken into `value`, or named with `problem`
// and `value` kept.
template <typename Number>
void ReadChoice(const SettingLookup& lookup, const char* name, uint64_t max, bool (*accepts)(uint32_t),
                const std::string& problem, Number& value, std::vector<std::string>& ignored) {
    const std::string text = SettingText(lookup, name);
    if (text.empty()) return;
    const std::optional<uint64_t> number = WholeNumberIn(text, 0, max);
    if (number && accepts(static_cast<uint32_t>(*number))) {
        value = static_cast<Number>(*number);
    } else {
        ignored.push_back(IgnoredSetting(name, text, problem + "; " + std::to_string(value) + " used"));
    }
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
    ReadChoice(lookup, "C350LCD_BRIDGE_SPEED", UINT32_MAX, bridge::IsBoardSpeed, bridge::NotABoardSpeed(), settings.Speed,
               settings.Ignored);
    ReadChoice(lookup, "C350LCD_BRIDGE_CLOCK", UINT8_MAX, bridge::IsPanelClock, bridge::NotAPanelClock(),
               settings.ClockMHz, settings.Ignored);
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
