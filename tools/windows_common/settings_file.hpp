// Where the monitor and the bridge read their settings on Windows: the environment, then the
// settings file DLPORTIO.ini in the folder of the DLPORTIO.DLL that reads it (setting_text.hpp
// says how it is written). Read at the first port access, never under the loader lock.
#pragma once
#include <windows.h>

#include <string>

#include "tools/windows_common/setting_text.hpp"

// The file beside `module`; a file that is not there is an empty one, one that cannot be read
// is a problem of the file.
SettingsFile ReadSettingsFileBeside(HMODULE module);

// The environment variable `name` in UTF-8; nothing when it is not set.
std::optional<std::string> EnvironmentSetting(const char* name);

// The folder holding `module`, with its final backslash; empty when it is not known.
std::wstring ModuleFolder(HMODULE module);
