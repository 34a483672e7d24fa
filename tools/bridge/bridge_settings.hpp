// The bridge DLPORTIO.DLL's settings, environment variables read at its first access, by the
// rules of every setting (tools/windows_common/setting_text.hpp): a value that is not understood is
// ignored with a line saying which and why, and the default stands.
//   C350LCD_BRIDGE        the board's serial port ("COM5"; "\\.\COM5" also); unset or "auto":
//                         the board is looked for among the USB serial ports, by its hello
//   C350LCD_BRIDGE_SPEED  the line's speed in baud, as the firmware was built; 2000000
// Portable, so that the rules are tested natively.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/windows_common/setting_text.hpp"

constexpr uint32_t DefaultBridgeSpeed = 2000000, MinBridgeSpeed = 1200, MaxBridgeSpeed = 4000000;

struct BridgeSettings {
    std::string Port;  // "COM5"; empty: look among the USB serial ports
    uint32_t Speed = DefaultBridgeSpeed;
    std::vector<std::string> Ignored;
};

BridgeSettings ReadBridgeSettings(const SettingLookup& lookup);
