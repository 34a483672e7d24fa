// The monitor's settings, environment variables read at its first access. Portable, so that the
// rules are tested natively; they are those of every setting (tools/windows_common/setting_text.hpp):
// a value that is not understood is ignored, with a line for the window saying which setting
// and why, and the default stands.
//   C350LCD_WINDOW    on (the default) or off
//   C350LCD_SCALE     screen pixels per panel pixel, 1 to 16; DefaultScale (tools/panel), 4
//   C350LCD_TRACE     the folder for the traces, or off; the user's local application data
//   C350LCD_TRACE_MB  the size cap of a trace in megabytes (MiB), or off for none; 1024
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/panel/drawing.hpp"
#include "tools/windows_common/setting_text.hpp"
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

MonitorSettings ReadMonitorSettings(const SettingLookup& lookup);
