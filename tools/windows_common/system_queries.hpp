// What the monitor and the bridge ask of Windows, whatever the length of the answer: a module's
// path, an environment variable; and (text/windows_text.hpp) the system's words for an error.
#pragma once
#include <windows.h>

#include <string>

#include "text/windows_text.hpp"

// A module's full path, however long.
inline std::wstring ModulePath(HMODULE module) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) return path.substr(0, length);  // XP leaves a full buffer unterminated
        path.resize(path.size() * 2);
    }
}

// An environment variable's value, however long; nothing when it is not set.
inline bool EnvironmentVariable(const wchar_t* name, std::wstring& value) {
    const DWORD needed = GetEnvironmentVariableW(name, nullptr, 0);
    if (needed == 0) return false;
    value.assign(needed, L'\0');
    const DWORD length = GetEnvironmentVariableW(name, value.data(), needed);
    value.resize(length < needed ? length : 0);
    return true;
}
