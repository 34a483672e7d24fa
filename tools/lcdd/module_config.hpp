// The module's keys in its LCDd.conf section, read and checked before anything is opened. As
// with LCDd's own drivers, a value that cannot be used is reported and its default takes its
// place; only a configuration that leaves the panel unreachable stops init.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/port_linux.hpp"
#include "tools/lcdd/bridge_link.hpp"
#include "tools/lcdd/lcdd_driver.hpp"

namespace lcdd {

struct ModuleConfig {
    // From Device=, Port= and Trace=. With Device= or a trace only, the driver's port is 378.
    linux_platform::PortTarget Target{.PortBase = 0x378};
    BridgeSettings Bridge;  // Speed=, Clock= and Log=, for a Device= that is the bridge's
    std::string TracePath;  // Trace=; empty: no trace
    std::string PortText;  // Target.PortBase as the driver is told it, in hexadecimal
    int32_t Delay = 0;                  // Delay=: the driver's delay count
    bool UpperLines = false;            // UpperLines=
    int Contrast = 500;                 // Contrast=: LCDd's 0-1000
    uint8_t Foreground = 0xFF;          // Foreground=: white
    uint8_t Background = 0x02;          // Background=: a dark blue, like a lit LCD's
};

constexpr long MaxDelay = 1000;
constexpr long MaxContrast = 1000;
// The data register's address, with the control register two above it still an I/O port.
constexpr uint32_t MaxPortBase = 0xFFFF - 2;

struct ConfigReport {
    std::string Error;                  // the panel cannot be reached: init must fail
    std::vector<std::string> Warnings;  // values replaced by their defaults
    std::vector<std::string> Notes;     // what was made of a value, for LCDd's log
};

// Reads the section named drv.name into `config`, which holds the defaults where the report
// has warnings; `config` is complete when the report has no error.
ConfigReport ReadConfig(const LcddDriver& drv, ModuleConfig& config);

// Port= as LCDd users write it: 0x378 (hexadecimal, LCDd's usual form), 378 or 3BC (hexadecimal
// digits, as the Windows host takes them), or decimal digits where their hexadecimal reading
// cannot be a parallel port's address (888 is 0x378). Nothing when the text is none of these.
struct PortAddress {
    uint32_t Base;
    bool Decimal;  // the digits were read as decimal
};
std::optional<PortAddress> ReadPortAddress(std::string_view text);

// Device= names a parallel port (ppdev: /dev/parport0, or a link to one); anything else is
// the serial line of the USB-serial bridge (/dev/ttyUSB0, /dev/serial/by-id/...).
bool IsParallelPortDevice(const std::string& device);

// LCDd's contrast (0-1000) as the driver's level (0-255), rounded.
uint8_t ContrastLevel(int promille);

}  // namespace lcdd
