#include "tools/monitor/monitor_traces.hpp"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "tools/windows_common/system_queries.hpp"
#include "tools/windows_common/trace_folder.hpp"
#include "text/windows_text.hpp"
#include "trace/trace_format.hpp"
#include "trace/trace_names.hpp"

namespace {

// A full path the wide-character file functions take at any length: "\\?\C:\..." or
// "\\?\UNC\server\share\...". Relative paths are taken from the current folder first.
std::wstring LongForm(const std::wstring& path) {
    const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return path;
    std::wstring full(needed, L'\0');
    full.resize(GetFullPathNameW(path.c_str(), needed, full.data(), nullptr));
    if (full.starts_with(L"\\\\?\\")) return full;
    if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

std::wstring WithoutLongPathPrefix(const std::wstring& longForm) {
    if (longForm.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + longForm.substr(8);
    if (longForm.starts_with(L"\\\\?\\")) return longForm.substr(4);
    return longForm;
}

// Makes a folder and any above it that are missing; the error of the last step otherwise.
DWORD MakeFolders(const std::wstring& longForm) {
    // Past "\\?\C:\" or "\\?\UNC\server\share\": those are never made.
    std::size_t from = longForm.starts_with(L"\\\\?\\UNC\\") ? longForm.find(L'\\', longForm.find(L'\\', 8) + 1)
                                                              : longForm.find(L'\\', 4);
    while (from != std::wstring::npos) {
        from = longForm.find(L'\\', from + 1);
        const std::wstring step = longForm.substr(0, from);
        if (!CreateDirectoryW(step.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            const DWORD error = GetLastError();
            const DWORD attributes = GetFileAttributesW(step.c_str());
            if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return error;
        }
    }
    return NO_ERROR;
}

// Whether the file starts as a trace: a header that a reader takes. Another host's trace being
// written is read too (it shares reading).
bool StartsAsTrace(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return true;  // not ours to judge
    uint8_t head[NotedHeaderFixedSize];
    DWORD read = 0;
    const BOOL done = ReadFile(file, head, sizeof head, &read, nullptr);
    CloseHandle(file);
    return done && IsTraceStart(std::span<const uint8_t>(head, read));
}

void RemoveOldTraces(const std::wstring& folder, const std::string& current) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\c350lcd-*.trace").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    std::vector<std::string> names, unreadable;
    do {
        names.push_back(Utf8(found.cFileName));
        if (!StartsAsTrace(folder + L"\\" + found.cFileName)) unreadable.push_back(names.back());
    } while (FindNextFileW(search, &found));
    FindClose(search);
    // One still being written by another host is not removed: it is open without sharing deletion.
    for (const std::string& name : TracesToRemove(names, TracesKept, current, unreadable)) {
        DeleteFileW((folder + L"\\" + Wide(name)).c_str());
    }
}

}  // namespace

TraceStart StartTrace(const MonitorSettings& settings, const TraceHeader& header, MappedTraceWriter& writer) {
    TraceStart start;
    if (!settings.Trace) {
        start.WhyNotOpened = "C350LCD_TRACE is off";
        return start;
    }
    const std::string named = settings.TraceFolder.empty() ? DefaultTraceFolder() : settings.TraceFolder;
    if (named.empty()) {
        start.WhyNotOpened = "no folder for it: neither the local application data nor the temporary folder";
        return start;
    }
    std::wstring folder = LongForm(Wide(named));
    while (folder.size() > 4 && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
    if (const DWORD error = MakeFolders(folder); error != NO_ERROR) {
        start.WhyNotOpened = "cannot make the folder " + Utf8(WithoutLongPathPrefix(folder)) + ": " + SystemMessage(error);
        return start;
    }
    SYSTEMTIME now;
    GetLocalTime(&now);
    const TraceTime time{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds};
    for (int collision = 0; collision <= TraceNameCollisions; ++collision) {
        const std::string name = TraceFileName(time, collision);
        const std::wstring path = folder + L"\\" + Wide(name);
        start.Path = Utf8(WithoutLongPathPrefix(path));
        unsigned long error = 0;
        std::unique_ptr<TraceFile> file = CreateWin32TraceFile(path.c_str(), error);
        if (file == nullptr && (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)) continue;
        if (file == nullptr) {
            start.WhyNotOpened = "cannot create " + start.Path + ": " + SystemMessage(error);
            return start;
        }
        if (!writer.Open(std::move(file), header, settings.TraceCapBytes)) {
            start.WhyNotOpened = "cannot write " + start.Path + ": " + SystemMessage(GetLastError());
            return start;
        }
        start.Opened = true;
        RemoveOldTraces(folder, name);
        return start;
    }
    start.WhyNotOpened = "every name for this millisecond is taken in " + Utf8(WithoutLongPathPrefix(folder));
    return start;
}
