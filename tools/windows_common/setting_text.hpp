// The rules every setting of the monitor and the bridge follows, whatever it sets. Portable, so
// that they are tested natively: a value that is not understood is ignored, with a line saying
// which setting and why, and the default stands. Blanks around a value (as `set NAME=value `
// leaves them) do not count; switches take on, yes, true, 1 and off, no, false, 0, in any case.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// Gives a setting's value (UTF-8), or nothing when it is not set.
using SettingLookup = std::function<std::optional<std::string>(const char* name)>;

// A setting's value without the blanks around it; empty where it is not set.
std::string SettingText(const SettingLookup& lookup, const char* name);
// The line for a value not understood: NAME="value" ignored: why.
std::string IgnoredSetting(const char* name, const std::string& value, const std::string& why);
// A whole number from `low` to `high`, in decimal digits only; nothing otherwise.
std::optional<uint64_t> WholeNumberIn(const std::string& text, uint64_t low, uint64_t high);
bool IsOffWord(const std::string& text);
bool IsOnWord(const std::string& text);

// C350LCD_TRACE, which the monitor's traces and the bridge's log share: off, or a folder; on
// or unset: the default folder (trace_folder.hpp).
struct TraceFolderSetting {
    bool On = true;
    std::string Folder;  // UTF-8; empty: the default folder
};
TraceFolderSetting ReadTraceFolderSetting(const SettingLookup& lookup);
