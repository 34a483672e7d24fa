#include "tools/lcdd/module_config.hpp"

#include "host_interface/port_text.hpp"

namespace lcdd {
namespace {

std::string StringKey(const LcddDriver& drv, const char* key) {
    const char* value = drv.config_get_string(drv.name, key, 0, nullptr);
    return value != nullptr ? value : "";  // copied at once: the server may reuse its storage
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One or two hexadecimal digits, as "FF" or "3".
std::string ColourKey(const LcddDriver& drv, const char* key, uint8_t& colour) {
    const std::string text = StringKey(drv, key);
    if (text.empty()) return {};
    int value = 0;
    for (const char c : text) {
        const int digit = HexDigit(c);
        if (digit < 0 || text.size() > 2) {
            return std::string(key) + "=" + text +
                   " is not a colour: give one byte RRRGGGBB as two hexadecimal digits, such as E0 for red";
        }
        value = value * 16 + digit;
    }
    colour = static_cast<uint8_t>(value);
    return {};
}

}  // namespace

uint8_t ContrastLevel(int promille) { return static_cast<uint8_t>((promille * 255 + 500) / 1000); }

std::string ReadConfig(const LcddDriver& drv, ModuleConfig& config) {
    using linux_platform::PortMode;
    const std::string device = StringKey(drv, "Device");
    const std::string port = StringKey(drv, "Port");
    config.Target.TracePath = StringKey(drv, "Trace");

    if (!device.empty() && !port.empty()) return "give either Device= or Port=, not both";
    if (device.empty() && port.empty() && config.Target.TracePath.empty()) {
        return "give Device= (ppdev, such as /dev/parport0), Port= (direct I/O, such as 378) or Trace= (a file)";
    }
    if (!device.empty()) {
        config.Target.Mode = PortMode::Ppdev;
        config.Target.Device = device;
    }
    if (!port.empty()) {
        config.Target.Mode = PortMode::Ioperm;
        config.PortText = port;
    }
    // The driver converts the same text; with Device= or only a trace it is the default 378.
    uint32_t base = 0;
    PortTextError ignored;
    if (!ConvertPortText(config.PortText.c_str(), base, ignored)) {
        return "Port=" + port + " is not a port address: give its hexadecimal digits, such as 378";
    }
    if (base > 0xFFFF - 2) return "Port=" + port + " is beyond the I/O ports (at most FFFD)";
    config.Target.PortBase = base;

    const long delay = drv.config_get_int(drv.name, "Delay", 0, 0);
    if (delay < 0 || delay > MaxDelay) {
        return "Delay=" + std::to_string(delay) + " is out of range: 0 (no delay reads) to " + std::to_string(MaxDelay);
    }
    config.Delay = static_cast<int32_t>(delay);
    config.Target.DelayReads = delay > 0;

    config.UpperLines = drv.config_get_bool(drv.name, "UpperLines", 0, 0) != 0;

    const long contrast = drv.config_get_int(drv.name, "Contrast", 0, config.Contrast);
    if (contrast < 0 || contrast > 1000) return "Contrast=" + std::to_string(contrast) + " is out of range: 0 to 1000";
    config.Contrast = static_cast<int>(contrast);

    if (std::string error = ColourKey(drv, "Foreground", config.Foreground); !error.empty()) return error;
    return ColourKey(drv, "Background", config.Background);
}

}  // namespace lcdd
