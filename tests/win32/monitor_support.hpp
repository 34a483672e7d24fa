// What the monitor's Windows tests share: waiting for what another thread (the window's) does,
// scratch folders that may be long and non-ASCII, reading traces from them, the window's lines,
// and running a host program of our own in a folder set up for it.
#pragma once
#include <windows.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tests/win32/monitored_session.hpp"
#include "tools/host/window_pixels.hpp"
#include "tools/monitor/monitor_window.hpp"
#include "trace/trace_format.hpp"

// Everything is slow where Wine runs emulated; a healthy run takes a fraction of these.
constexpr DWORD PatienceMs = 120'000;

template <typename Condition>
bool WaitFor(Condition condition) {
    const DWORD start = GetTickCount();
    while (!condition()) {
        if (GetTickCount() - start > PatienceMs) return false;
        Sleep(20);
    }
    return true;
}

inline bool MonitorLoaded() { return GetModuleHandleA("DLPORTIO.DLL") != nullptr; }
inline std::vector<std::string> MonitorLines(HWND window) { return WindowLines(window, MonitorFirstLineId); }

// The monitor's window (in `window`) and its status lines, once it shows all of them (the live
// panel's four come last, the protocol faults' last of all) and `ready` holds of them; no lines
// if that never happens.
template <typename Ready>
std::vector<std::string> ShownLines(HWND& window, Ready ready) {
    std::vector<std::string> lines;
    const bool shown = WaitFor([&] {
        window = MonitorWindow();
        lines = window ? MonitorLines(window) : std::vector<std::string>();
        return lines.size() >= 6 && lines.back().find("protocol fault") != std::string::npos && ready(lines);
    });
    return shown ? lines : std::vector<std::string>();
}
inline std::vector<std::string> ShownLines(HWND& window) {
    return ShownLines(window, [](const std::vector<std::string>&) { return true; });
}
// The line that counts the bytes, frames and port accesses.
inline const std::string& CountsLine(const std::vector<std::string>& lines) { return lines[lines.size() - 3]; }

inline std::string Utf8Of(const std::wstring& wide) {
    const int length = static_cast<int>(wide.size());
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, text.data(), static_cast<int>(text.size()), nullptr, nullptr);
    return text;
}

// The accesses as they reached the port: a monitor whose clock is dear to read (Wine's
// performance counter under an emulator) marks the records that carry the last time read.
inline TraceContents WithoutCarriedTimes(TraceContents trace) {
    for (PortAccess& a : trace.Accesses) a.Flags &= static_cast<uint16_t>(~AccessTimeCarried);
    return trace;
}

inline std::wstring TempFolder() {
    wchar_t folder[MAX_PATH];
    const DWORD length = GetTempPathW(MAX_PATH, folder);
    return std::wstring(folder, length);  // ends with a backslash
}

// The folder this program runs from, ending with a backslash.
inline std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH];
    const std::wstring program(path, GetModuleFileNameW(nullptr, path, MAX_PATH));
    return program.substr(0, program.find_last_of(L'\\') + 1);
}

// A path the wide-character file functions take at any length.
inline std::wstring Long(const std::wstring& path) { return path.starts_with(L"\\\\?\\") ? path : L"\\\\?\\" + path; }

inline void RemoveTree(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((Long(folder) + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring path = folder + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(path);
            } else {
                DeleteFileW(Long(path).c_str());
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(Long(folder).c_str());
}

inline std::vector<uint8_t> FileBytes(const std::wstring& path) {
    HANDLE file = CreateFileW(Long(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    std::vector<uint8_t> bytes;
    if (file == INVALID_HANDLE_VALUE) return bytes;
    LARGE_INTEGER size{};
    GetFileSizeEx(file, &size);
    bytes.resize(static_cast<std::size_t>(size.QuadPart));
    DWORD read = 0;
    if (!bytes.empty()) ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
    bytes.resize(read);
    CloseHandle(file);
    return bytes;
}

// A folder of its own for a test (made afresh, removed at the end), and the traces in it.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::wstring& path) : path_(path) {
        RemoveTree(path_);
        CreateDirectoryW(Long(path_).c_str(), nullptr);
    }
    ~ScratchFolder() { RemoveTree(path_); }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::wstring& Path() const { return path_; }
    std::string Utf8() const { return Utf8Of(path_); }
    // The trace files' names in a folder, oldest first.
    static std::vector<std::wstring> Traces(const std::wstring& folder) {
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((Long(folder) + L"\\c350lcd-*.trace").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) return names;
        do names.push_back(found.cFileName);
        while (FindNextFileW(search, &found));
        FindClose(search);
        std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<std::wstring> Traces() const { return Traces(path_); }
    // The newest trace's full path; empty if there is none.
    std::wstring Newest() const {
        const std::vector<std::wstring> names = Traces();
        return names.empty() ? std::wstring() : path_ + L"\\" + names.back();
    }
    TraceContents NewestTrace() const {
        const std::wstring newest = Newest();
        if (newest.empty()) {
            TraceContents none;
            none.Error = "no trace in " + Utf8();
            return none;
        }
        return WithoutCarriedTimes(DecodeTrace(FileBytes(newest)));
    }

private:
    std::wstring path_;
};

// Runs `command` from `folder` with the environment as it is, and returns its exit code, its
// standard output collected in `out`.
inline DWORD RunProgram(const std::wstring& folder, std::wstring command, std::string& out) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE reading = nullptr, writing = nullptr;
    CreatePipe(&reading, &writing, &inherit, 0);
    SetHandleInformation(reading, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writing;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, folder.c_str(),
                                        &startup, &process);
    CloseHandle(writing);
    out.clear();
    char buffer[4096];
    DWORD read = 0;
    while (started && ReadFile(reading, buffer, sizeof buffer, &read, nullptr) && read > 0) out.append(buffer, read);
    CloseHandle(reading);
    std::erase(out, '\r');  // the C runtime's text mode
    if (!started) return 0xFFFFFFFF;
    WaitForSingleObject(process.hProcess, 5 * PatienceMs);
    DWORD exitCode = 0;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return exitCode;
}

// An environment variable for the monitor, set for one test (unset again after it).
class Setting {
public:
    Setting(const wchar_t* name, const std::wstring& value) : name_(name) {
        SetEnvironmentVariableW(name, value.c_str());
    }
    ~Setting() { SetEnvironmentVariableW(name_, nullptr); }
    Setting(const Setting&) = delete;
    Setting& operator=(const Setting&) = delete;

private:
    const wchar_t* name_;
};

inline void WINAPI NoWait(DWORD) {}

// The driver loaded with the monitor as its DLPORTIO.DLL (this program's folder holds it) and
// the stand-in behind it as dlportio_real.dll, with the traces in a scratch folder of the test's.
// The stand-in is loaded first, so that its log holds this session only: the monitor never
// unloads the real library.
struct MonitoredDriver {
    ScratchFolder Folder;
    Setting TraceSetting;
    Setting WindowSetting;
    HMODULE Driver = nullptr;
    HMODULE Real = nullptr;

    explicit MonitoredDriver(const wchar_t* folderName, const wchar_t* window = L"on")
        : Folder(TempFolder() + folderName), TraceSetting(L"C350LCD_TRACE", Folder.Path()),
          WindowSetting(L"C350LCD_WINDOW", window) {
        Real = LoadLibraryA("dlportio_real.dll");
        if (Real == nullptr) return;
        Export<StandinResetFn>(Real, "Standin_Reset")();
        Driver = LoadLibraryA("c350lcd.dll");
        if (Driver == nullptr) return;
        PatchImport(Driver, "KERNEL32.dll", "Sleep", reinterpret_cast<const void*>(&NoWait));
    }
    // A test that stopped half-way leaves no monitor behind for the next one.
    ~MonitoredDriver() {
        if (Driver) Unload();
        if (Real) FreeLibrary(Real);
    }
    MonitoredDriver(const MonitoredDriver&) = delete;
    MonitoredDriver& operator=(const MonitoredDriver&) = delete;
    void Session(bool shutDown) const { RunMonitoredSession(Driver, shutDown); }
    Standin RealLibrary() const {
        Standin real{};
        real.Module = Real;
        real.Log = Export<StandinLogFn>(Real, "Standin_Log");
        real.Reset = Export<StandinResetFn>(Real, "Standin_Reset");
        real.SetFaults = Export<StandinSetFaultsFn>(Real, "Standin_SetFaults");
        real.AfterWrite = Export<StandinAfterWriteFn>(Real, "Standin_AfterWrite");
        return real;
    }
    std::vector<PortAccess> Reached() const {
        const StandinLog log = RealLibrary().Log();
        return {log.Records, log.Records + log.Count};
    }
    // Unloads the driver, and with it the monitor once its window has noticed.
    bool Unload() {
        if (Driver) FreeLibrary(std::exchange(Driver, nullptr));
        return WaitFor([] { return !MonitorLoaded(); });
    }
    TraceContents Trace() const { return Folder.NewestTrace(); }
};
