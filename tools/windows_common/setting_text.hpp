// The rules every setting of the monitor and the bridge follows, whatever it sets. Portable, so
// that they are tested natively: a value that is not understood is ignored, with a line saying
// which setting and why, and the default stands. Blanks around a value (as `set NAME=value `
// leaves them) do not count; switches take on, yes, true, 1 and off, no, false, 0, in any case.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Gives a setting's value (UTF-8), or nothing when it is not set.
using SettingLookup = std::function<std::optional<std::string>(const char* name)>;

// ASCII letters in upper case (keys, port names): no locale's rules.
std::string Upper(std::string text);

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

// The settings file, DLPORTIO.ini beside the DLPORTIO.DLL that reads it (the monitor's, the
// bridge's), for users who set nothing in the environment: one KEY=value a line, the keys the
// environment variables' names in any case, the value as the environment would give it (no
// quotes: the rest of the line, without the blanks around it). Blank lines, and lines whose
// first character after any blanks is ';' or '#', are nothing. A key given twice: the last counts.
// UTF-8 (a byte-order mark is skipped). Every other line is a problem named once, and skipped.
constexpr const char* SettingsFileName = "DLPORTIO.ini";
// The keys the file may hold: every setting of the monitor and of the bridge.
constexpr const char* SettingsFileKeys[] = {"C350LCD_WINDOW", "C350LCD_SCALE",        "C350LCD_TRACE",
                                            "C350LCD_TRACE_MB", "C350LCD_BRIDGE",      "C350LCD_BRIDGE_SPEED",
                                            "C350LCD_BRIDGE_CLOCK"};
struct SettingsFile {
    std::map<std::string, std::string> Values;  // by the key in upper case
    std::vector<std::string> Problems;  // "DLPORTIO.ini line 3: \"C350LCD_SCAL=2\" ignored: C350LCD_SCAL is no setting ..."
};
SettingsFile ReadSettingsFile(std::string_view text);

// The environment first; a setting it does not have (or has set to nothing), from the file.
SettingLookup EnvironmentThenFile(SettingLookup environment, const SettingsFile& file);
