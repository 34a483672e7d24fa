// The bridge DLPORTIO.DLL's settings, environment variables read at its first access, by the
// rules of every setting (tools/windows_common/setting_text.hpp): a value that is not understood is
// ignored with a line saying which and why, and the default stands.
//   C350LCD_BRIDGE        the board's serial port ("COM5"; "\\.\COM5" also); unset: no port is
//                         opened (opening one resets the Arduino-class device behind it, a 3D
//                         printer's or a CNC's); "auto": the board is looked for among the USB
//                         serial ports, each opened and sent a hello
//   C350LCD_BRIDGE_SPEED  the line's speed in baud, as the firmware was built: 2000000 (the
//                         default, 16 MHz boards) or 1000000 (8 MHz)
//   C350LCD_BRIDGE_CLOCK  the panel's clock in MHz, asked of the board: 8 (the default), 4, 2 or 1
// Speeds and clocks are the protocol's lists, checked as the LCDd module checks them
// (bridge/host/board_settings.hpp).
// Portable, so that the rules are tested natively.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "bridge/protocol.hpp"
#include "tools/windows_common/setting_text.hpp"

struct BridgeSettings {
    std::string Port;     // "COM5"; empty: none named
    bool Search = false;  // "auto": look for the board among the USB serial ports
    uint32_t Speed = bridge::DefaultBaud;
    uint8_t ClockMHz = bridge::DefaultPanelClockMHz;
    std::vector<std::string> Ignored;
};

BridgeSettings ReadBridgeSettings(const SettingLookup& lookup);

// A serial port as Windows lists it: "COM5", "USB-SERIAL CH340 (COM5)".
struct SerialPortName {
    std::string Name;
    std::string Description;
};
// Why there is no board when no port is named: the USB serial ports present, and how to name one.
std::string NoPortNamed(const std::vector<SerialPortName>& ports);
