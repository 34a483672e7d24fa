#include "tools/bridge/bridge_settings.hpp"

#include <algorithm>
#include <cctype>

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
    if (const std::string speed = SettingText(lookup, "C350LCD_BRIDGE_SPEED"); !speed.empty()) {
        if (const std::optional<uint64_t> value = WholeNumberIn(speed, MinBridgeSpeed, MaxBridgeSpeed)) {
            settings.Speed = static_cast<uint32_t>(*value);
        } else {
            settings.Ignored.push_back(IgnoredSetting("C350LCD_BRIDGE_SPEED", speed,
                                                      "not a whole number of baud from " + std::to_string(MinBridgeSpeed) +
                                                          " to " + std::to_string(MaxBridgeSpeed) + "; " +
                                                          std::to_string(DefaultBridgeSpeed) + " used"));
        }
    }
    return settings;
}
