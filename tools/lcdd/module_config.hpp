// The module's keys in its LCDd.conf section, read and checked before anything is opened.
#pragma once
#include <cstdint>
#include <string>

#include "platform/linux/port_linux.hpp"
#include "tools/lcdd/lcdd_driver.hpp"

namespace lcdd {

struct ModuleConfig {
    linux_platform::PortTarget Target;  // from Device=, Port= and Trace=
    std::string PortText = "378";       // what the driver is told; the trace uses it as the base
    int32_t Delay = 0;                  // Delay=: the driver's delay count
    bool UpperLines = false;            // UpperLines=
    int Contrast = 500;                 // Contrast=: LCDd's 0-1000
    uint8_t Foreground = 0xFF;          // Foreground=: white
    uint8_t Background = 0x02;          // Background=: a dark blue, like a lit LCD's
};

constexpr long MaxDelay = 1000;

// Reads the section named drv.name. Returns a message for the user, empty when every key is
// usable; `config` is then complete.
std::string ReadConfig(const LcddDriver& drv, ModuleConfig& config);

// LCDd's contrast (0-1000) as the driver's level (0-255), rounded.
uint8_t ContrastLevel(int promille);

}  // namespace lcdd
