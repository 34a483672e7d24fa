#include "tools/bridge/bridge_settings.hpp"

#include <algorithm>
#include <cctype>

#include "tools/monitor/monitor_settings.hpp"

namespace {

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

BridgeSettings ReadBridgeSettings(const std::function<std::optional<std::string>(const char* name)>& lookup) {
    BridgeSettings settings;
    const auto read = [&lookup](const char* name) {
        const std::optional<std::string> value = lookup(name);
        return value ? Trimmed(*value) : std::string();
    };
    const auto ignore = [&settings](const char* name, const std::string& value, const std::string& why) {
        settings.Ignored.push_back(std::string(name) + "=\"" + value + "\" ignored: " + why);
    };

    if (std::string port = read("C350LCD_BRIDGE"); !port.empty() && Upper(port) != "AUTO") {
        if (port.starts_with("\\\\.\\")) port.erase(0, 4);  // the device path is made from the name
        const auto fitting = [](char c) { return c > ' ' && c != '\\' && c != '/' && c != ':'; };
        if (!port.empty() && port.size() <= 64 && std::all_of(port.begin(), port.end(), fitting)) {
            settings.Port = Upper(port);
        } else {
            ignore("C350LCD_BRIDGE", port, "not the name of a serial port, such as COM5; the USB serial ports are searched");
        }
    }
    if (const std::string speed = read("C350LCD_BRIDGE_SPEED"); !speed.empty()) {
        if (const std::optional<uint64_t> value = WholeNumberIn(speed, MinBridgeSpeed, MaxBridgeSpeed)) {
            settings.Speed = static_cast<uint32_t>(*value);
        } else {
            ignore("C350LCD_BRIDGE_SPEED", speed,
                   "not a whole number of baud from " + std::to_string(MinBridgeSpeed) + " to " +
                       std::to_string(MaxBridgeSpeed) + "; " + std::to_string(DefaultBridgeSpeed) + " used");
        }
    }
    return settings;
}
