// What the monitor and the bridge ask of Windows, whatever the length of the answer: the
// system's words for an error, a module's path, an environment variable. Wide-character calls, UTF-8 text (wide_text.hpp).
#pragma once
#include <windows.h>

#include <string>

#include "tools/windows_common/wide_text.hpp"

// The system's words for an error code, without the line break it ends with.
inline std::string SystemMessage(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message(text ? text : L"", length);
    if (text) LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ' ||
                                message.back() == L'.')) {
        message.pop_back();
    }
    return (message.empty() ? std::string("error") : Utf8(message)) + " (error " + std::to_string(error) + ")";
}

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
