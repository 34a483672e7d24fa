#include "tools/monitor/monitor_settings.hpp"

MonitorSettings ReadMonitorSettings(const SettingLookup& lookup) {
    MonitorSettings settings;
    const auto read = [&lookup](const char* name) { return SettingText(lookup, name); };
    const auto ignore = [&settings](const char* name, const std::string& value, const std::string& why) {
        settings.Ignored.push_back(IgnoredSetting(name, value, why));
    };

    if (const std::string window = read("C350LCD_WINDOW"); !window.empty()) {
        if (IsOffWord(window)) {
            settings.Window = false;
        } else if (!IsOnWord(window)) {
            ignore("C350LCD_WINDOW", window, "not on or off; the window is shown");
        }
    }
    if (const std::string scale = read("C350LCD_SCALE"); !scale.empty()) {
        if (const auto value = WholeNumberIn(scale, 1, MaxScale)) {
            settings.Scale = static_cast<int>(*value);
        } else {
            ignore("C350LCD_SCALE", scale,
                   "not a whole number from 1 to " + std::to_string(MaxScale) + "; " + std::to_string(DefaultScale) +
                       " used");
        }
    }
    const TraceFolderSetting trace = ReadTraceFolderSetting(lookup);
    settings.Trace = trace.On;
    settings.TraceFolder = trace.Folder;
    if (const std::string cap = read("C350LCD_TRACE_MB"); !cap.empty()) {
        if (IsOffWord(cap)) {
            settings.TraceCapBytes = 0;
        } else if (const auto megabytes = WholeNumberIn(cap, 1, MaxTraceCapMB)) {
            settings.TraceCapBytes = *megabytes << 20;
        } else {
            ignore("C350LCD_TRACE_MB", cap,
                   "not a whole number of megabytes from 1 to " + std::to_string(MaxTraceCapMB) + ", or off; " +
                       std::to_string(DefaultTraceCapMB) + " used");
        }
    }
    return settings;
}
