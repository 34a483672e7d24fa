#include "tools/monitor/monitor_settings.hpp"

#include <algorithm>
#include <cctype>

std::string SettingText(const SettingLookup& lookup, const char* name) {
    const std::optional<std::string> value = lookup(name);
    if (!value) return {};
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    const auto first = std::find_if_not(value->begin(), value->end(), blank);
    const auto last = std::find_if_not(value->rbegin(), value->rend(), blank).base();
    return first < last ? std::string(first, last) : std::string();
}

std::string IgnoredSetting(const char* name, const std::string& value, const std::string& why) {
    return std::string(name) + "=\"" + value + "\" ignored: " + why;
}

namespace {

bool Is(const std::string& text, std::initializer_list<const char*> words) {
    return std::any_of(words.begin(), words.end(), [&text](const char* word) {
        return std::equal(text.begin(), text.end(), word, word + std::char_traits<char>::length(word),
                          [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
    });
}
bool IsOff(const std::string& text) { return Is(text, {"off", "no", "false", "0"}); }
bool IsOn(const std::string& text) { return Is(text, {"on", "yes", "true", "1"}); }

}  // namespace

std::optional<uint64_t> WholeNumberIn(const std::string& text, uint64_t low, uint64_t high) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (text.empty() || text.size() > 12 || !std::all_of(text.begin(), text.end(), digit)) return std::nullopt;
    const uint64_t value = std::stoull(text);
    if (value < low || value > high) return std::nullopt;
    return value;
}

MonitorSettings ReadMonitorSettings(const SettingLookup& lookup) {
    MonitorSettings settings;
    const auto read = [&lookup](const char* name) { return SettingText(lookup, name); };
    const auto ignore = [&settings](const char* name, const std::string& value, const std::string& why) {
        settings.Ignored.push_back(IgnoredSetting(name, value, why));
    };

    if (const std::string window = read("C350LCD_WINDOW"); !window.empty()) {
        if (IsOff(window)) {
            settings.Window = false;
        } else if (!IsOn(window)) {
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
    if (const std::string trace = read("C350LCD_TRACE"); !trace.empty()) {
        if (IsOff(trace)) {
            settings.Trace = false;
        } else if (!IsOn(trace)) {
            settings.TraceFolder = trace;
        }
    }
    if (const std::string cap = read("C350LCD_TRACE_MB"); !cap.empty()) {
        if (IsOff(cap)) {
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
