#include "tools/lcdd/module_config.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <memory>

#include "bridge/host/board_settings.hpp"
#include "host_interface/port_text.hpp"
#include "text/hex_text.hpp"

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

// Where a PC has parallel ports: the legacy ones below 400 (278, 378 and 3BC) and PCI cards,
// which are given addresses from 1000 up. Between 400 and FFF there is none.
bool CouldBeParallelPort(uint32_t base) { return base < 0x400 || (base >= 0x1000 && base <= MaxPortBase); }

// The Windows host's rules for its port text: one to eight significant hexadecimal digits.
std::optional<uint32_t> Hexadecimal(std::string_view digits) {
    if (digits.size() > PortTextLimit) return std::nullopt;  // the converter would look at the start only
    uint32_t value = 0;
    PortTextError ignored;
    if (!ConvertPortText(std::string(digits).c_str(), value, ignored)) return std::nullopt;
    return value;
}

void Warn(ConfigReport& report, const char* key, const std::string& text, const std::string& problem,
          const std::string& fallback) {
    report.Warnings.push_back(std::string(key) + "=" + text + " " + problem + "; using default " + fallback);
}

// LCDd reads numbers itself (as strtol with base 0 does: 0x10 is 16) and answers with the
// default it was given where it cannot. Asked with two defaults, such a value gives both.
template <typename Number>
void NumberKey(const LcddDriver& drv, const char* key, long low, long high, Number& value, ConfigReport& report) {
    const std::string text = StringKey(drv, key);
    if (text.empty()) return;
    const long first = drv.config_get_int(drv.name, key, 0, 0);
    if (first != drv.config_get_int(drv.name, key, 0, 1)) {
        Warn(report, key, text, "is not a number", std::to_string(value));
    } else if (first < low || first > high) {
        Warn(report, key, text, "must be between " + std::to_string(low) + " and " + std::to_string(high),
             std::to_string(value));
    } else {
        value = static_cast<Number>(first);
    }
}

// The same for LCDd's yes and no (its own spellings, whichever they are).
void YesNoKey(const LcddDriver& drv, const char* key, bool& value, ConfigReport& report) {
    const std::string text = StringKey(drv, key);
    if (text.empty()) return;
    const short first = drv.config_get_bool(drv.name, key, 0, 0);
    if (first != drv.config_get_bool(drv.name, key, 0, 1)) {
        Warn(report, key, text, "is not yes or no", value ? "yes" : "no");
    } else {
        value = first != 0;
    }
}

// One or two hexadecimal digits, as "FF" or "3".
void ColourKey(const LcddDriver& drv, const char* key, uint8_t& colour, ConfigReport& report) {
    const std::string text = StringKey(drv, key);
    if (text.empty()) return;
    const bool valid = text.size() <= 2 && std::all_of(text.begin(), text.end(), [](char c) { return HexDigit(c) >= 0; });
    if (!valid) {
        Warn(report, key, text,
             "is not a colour: give one byte RRRGGGBB as two hexadecimal digits, such as E0 for red", HexText(colour, 2));
        return;
    }
    int value = 0;
    for (const char c : text) value = value * 16 + HexDigit(c);
    colour = static_cast<uint8_t>(value);
}

// Speed= and Clock=: one of the protocol's list or the same words as the Windows bridge's
// settings (bridge/host/board_settings.hpp) for anything else, a number or not.
template <typename Number>
void ListedKey(const LcddDriver& drv, const char* key, bool (*listed)(uint32_t), const std::string& words,
               Number& value, ConfigReport& report) {
    const std::string text = StringKey(drv, key);
    if (text.empty()) return;
    const long first = drv.config_get_int(drv.name, key, 0, 0);
    if (first == drv.config_get_int(drv.name, key, 0, 1) && first > 0 && first <= UINT32_MAX &&
        listed(static_cast<uint32_t>(first))) {
        value = static_cast<Number>(first);
    } else {
        Warn(report, key, text, "is " + words, std::to_string(value));
    }
}

}  // namespace

bool IsParallelPortDevice(const std::string& device) {
    std::string path = device;
    if (char* real = realpath(device.c_str(), nullptr)) {  // /dev/serial/by-id/... is a link to the tty
        path = real;
        std::free(real);
    }
    const std::string name = path.substr(path.find_last_of('/') + 1);
    return name.starts_with("parport");
}

std::optional<PortAddress> ReadPortAddress(std::string_view text) {
    if (text.starts_with("0x") || text.starts_with("0X")) {
        const std::optional<uint32_t> base = Hexadecimal(text.substr(2));
        return base ? std::optional<PortAddress>({*base, false}) : std::nullopt;
    }
    const std::optional<uint32_t> hexadecimal = Hexadecimal(text);
    if (!hexadecimal) return std::nullopt;
    const bool digitsOnly = std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digitsOnly && !CouldBeParallelPort(*hexadecimal)) {
        uint32_t decimal = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), decimal);
        if (error == std::errc{} && end == text.data() + text.size() && CouldBeParallelPort(decimal)) {
            return PortAddress{decimal, true};
        }
    }
    return PortAddress{*hexadecimal, false};
}

uint8_t ContrastLevel(int promille) { return static_cast<uint8_t>((promille * 255 + 500) / 1000); }

ConfigReport ReadConfig(const LcddDriver& drv, ModuleConfig& config) {
    using linux_platform::PortMode;
    ConfigReport report;
    const std::string device = StringKey(drv, "Device");
    const std::string port = StringKey(drv, "Port");
    config.TracePath = StringKey(drv, "Trace");
    config.Bridge.Log = StringKey(drv, "Log");

    if (!device.empty() && !port.empty()) {
        report.Error = "give either Device= or Port=, not both";
    } else if (device.empty() && port.empty() && config.TracePath.empty()) {
        report.Error = "give Device= (a parallel port's ppdev device, such as /dev/parport0, or the USB bridge's serial "
                       "device, such as /dev/ttyUSB0), Port= (direct I/O, such as 0x378) or Trace= (a file)";
    } else if (!device.empty()) {
        config.Target.Mode = IsParallelPortDevice(device) ? PortMode::Ppdev : PortMode::Bridge;
        config.Target.Device = device;
    } else if (!port.empty()) {
        const std::optional<PortAddress> address = ReadPortAddress(port);
        if (!address) {
            report.Error = "Port=" + port + " is not a port address: give it in hexadecimal, such as 0x378 or 378";
        } else if (address->Base > MaxPortBase) {
            report.Error = "Port=" + port + " is beyond the I/O ports (at most 0x" + HexText(MaxPortBase, 1) + ")";
        } else {
            config.Target.Mode = PortMode::Ioperm;
            config.Target.PortBase = address->Base;
            report.Notes.push_back("Port=" + port + " is port 0x" + HexText(address->Base, 1) +
                                   (address->Decimal ? " (read as decimal)" : ""));
        }
    }

    config.PortText = HexText(config.Target.PortBase, 1);

    NumberKey(drv, "Delay", 0, MaxDelay, config.Delay, report);
    config.Target.DelayReads = config.Delay > 0;
    YesNoKey(drv, "UpperLines", config.UpperLines, report);
    NumberKey(drv, "Contrast", 0, MaxContrast, config.Contrast, report);
    ColourKey(drv, "Foreground", config.Foreground, report);
    ColourKey(drv, "Background", config.Background, report);

    ListedKey(drv, "Speed", bridge::IsBoardSpeed, bridge::NotABoardSpeed(), config.Bridge.Speed, report);
    ListedKey(drv, "Clock", bridge::IsPanelClock, bridge::NotAPanelClock(), config.Bridge.ClockMHz, report);
    // LCDd ignores a key it does not know and gives a driver no way to list its section's keys,
    // so a misspelt one (Contast=300) can only show here: as a default where a value was meant.
    std::string inForce;
    if (config.Target.Mode == PortMode::Ppdev) inForce = "Device=" + config.Target.Device + " (ppdev), ";
    if (config.Target.Mode == PortMode::Bridge) {
        inForce = "Device=" + config.Target.Device + " (the bridge), Speed=" + std::to_string(config.Bridge.Speed) +
                  ", Clock=" + std::to_string(config.Bridge.ClockMHz) +
                  ", Log=" + (config.Bridge.Log.empty() ? "none" : config.Bridge.Log) + ", ";
    }
    report.Notes.push_back("using " + inForce + "Delay=" + std::to_string(config.Delay) +
                           ", UpperLines=" + (config.UpperLines ? "yes" : "no") +
                           ", Contrast=" + std::to_string(config.Contrast) + ", Foreground=" +
                           HexText(config.Foreground, 2) + ", Background=" + HexText(config.Background, 2) +
                           " (a key missing or misspelt has its default)");
    return report;
}

}  // namespace lcdd
