// The monitor's settings, environment variables read at its first access. Portable, so that the
// rules are tested natively: a value that is not understood is ignored, with a line for the
// window saying which setting and why, and the default stands.
//   C350LCD_WINDOW    on (the default) or off
//   C350LCD_SCALE     screen pixels per panel pixel, 1 to 16; DefaultScale (tools/panel), 4
//   C350LCD_TRACE     the folder for the traces, or off; the user's local application data
//   C350LCD_TRACE_MB  the size cap of a trace in megabytes (MiB), or off for none; 1024
// Switches take on, yes, true, 1 and off, no, false, 0, in any case; blanks around a value (as
// `set NAME=value ` leaves them) do not count.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/panel/drawing.hpp"
#include "trace/mapped_trace.hpp"

constexpr int MaxScale = 16;
constexpr uint64_t DefaultTraceCapMB = MappedTraceWriter::DefaultCapBytes >> 20, MaxTraceCapMB = 1 << 20;

struct MonitorSettings {
    bool Window = true;
    int Scale = DefaultScale;
    bool Trace = true;
    std::string TraceFolder;  // UTF-8; empty: the default folder
    uint64_t TraceCapBytes = MappedTraceWriter::DefaultCapBytes;  // 0: no cap
    std::vector<std::string> Ignored;  // "C350LCD_SCALE=\"abc\" ignored: not a whole number from 1 to 16; 4 used"
};

// Gives a variable's value (UTF-8), or nothing when it is not set.
using SettingLookup = std::function<std::optional<std::string>(const char* name)>;

MonitorSettings ReadMonitorSettings(const SettingLookup& lookup);

// The rules the bridge's settings follow too. A setting's value without the blanks around it;
// empty where it is not set.
std::string SettingText(const SettingLookup& lookup, const char* name);
// The line for a value not understood: NAME="value" ignored: why.
std::string IgnoredSetting(const char* name, const std::string& value, const std::string& why);
// A whole number from `low` to `high`, in decimal digits only; nothing otherwise.
std::optional<uint64_t> WholeNumberIn(const std::string& text, uint64_t low, uint64_t high);
