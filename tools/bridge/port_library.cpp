// The bridge DLPORTIO.DLL: the port library the driver imports, for a PC with no parallel port.
// Every write goes, with its time, to the bridge's host side (bridge/host/bridge.hpp), which
// reads it through the decoder and sends what the panel is to see to the board over a serial
// line; reads are the driver's delay reads and are answered at once. This file is the two
// functions, the state export and the bridge's life in the host:
//   - everything starts at the first write, never under the loader lock: the settings
//     (bridge_settings.hpp, from the environment and DLPORTIO.ini beside this DLL), the serial
//     line (a named COM port; with "auto" the search among the USB serial ports,
//     searched_line.hpp; with none named, no port at all: unnamed_line.hpp), the bridge with its
//     writer thread, and a keeper thread;
//   - the keeper holds a reference to this library and watches the module that made the first
//     access (the driver, or the monitor in front of it). When that is gone, it ends the
//     bridge (which passes on what is left and stops its writer) and lets the library go with
//     FreeLibraryAndExitThread, as the monitor's window thread does;
//   - the state line goes to C350Bridge_State, which the monitor shows when the bridge stands
//     behind it as its dlportio_real.dll; otherwise the bridge keeps a small log beside the
//     monitor's traces (c350lcd-bridge.log).
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

#include "bridge/host/bridge.hpp"
#include "bridge/host/host_thread.hpp"
#include "tools/bridge/bridge_settings.hpp"
#include "tools/bridge/searched_line.hpp"
#include "tools/bridge/unnamed_line.hpp"
#include "tools/windows_common/setting_text.hpp"
#include "tools/windows_common/settings_file.hpp"
#include "tools/windows_common/system_queries.hpp"
#include "tools/windows_common/trace_folder.hpp"

namespace {

constexpr DWORD KeeperLookMs = 100;  // how often the keeper looks whether the caller is still there
constexpr int LongestReopenMs = 30000;  // a port that cannot be opened is tried less and less often, up to this
constexpr wchar_t LogName[] = L"c350lcd-bridge.log";

struct Session {
    HMODULE Caller = nullptr;
    std::wstring CallerPath;
    BridgeSettings Settings;
    std::unique_ptr<SerialLine> Line;
    SearchedLine* Searched = nullptr;  // the line, when the board is searched for
    std::unique_ptr<Bridge> Link;
    std::string LogPath;  // empty: no log (behind the monitor, or C350LCD_TRACE=off)
    volatile LONG InFlight = 0;  // calls in the bridge now, on any thread
    volatile LONG LongestUs = 0;  // the longest time an access spent in the bridge (it waits only for a full queue)
};

HMODULE self = nullptr;
CRITICAL_SECTION lock;  // made in DllMain; what follows is read and changed under it
Session* session = nullptr;
std::string lastLine = "bridge: idle: the driver has written nothing yet";

// The log's place: the monitor's trace folder (C350LCD_TRACE, or the local application data's
// c350lcd\traces), so that a user finds the bridge's log where the guide sends them for traces.
std::string LogPath(const SettingLookup& settings) {
    const TraceFolderSetting traces = ReadTraceFolderSetting(settings);
    if (!traces.On) return {};
    const std::string folder = traces.Folder.empty() ? DefaultTraceFolder() : traces.Folder;
    if (folder.empty()) return {};
    // The default folder's parent exists (made with the local application data); c350lcd\traces
    // may not yet.
    const std::wstring wide = Wide(folder);
    CreateDirectoryW(wide.substr(0, wide.find_last_of(L"\\/")).c_str(), nullptr);
    CreateDirectoryW(wide.c_str(), nullptr);
    return Utf8(wide + L"\\" + LogName);
}

std::string Line(const Session& s) {
    BridgeState state = s.Link->State();
    if (s.Searched) {
        const std::string found = s.Searched->Found();
        state.Device = found.empty() ? "the USB serial ports" : found + " (found by its hello)";
    }
    std::string line = StateLine(state);
    char longest[64];
    std::snprintf(longest, sizeof longest, "; longest access %.1f ms", s.LongestUs / 1000.0);
    line += longest;
    line += "; " + Figures(state);
    for (const std::string& ignored : s.Settings.Ignored) line += "; " + ignored;
    return line;
}

bool CallerLoaded(const Session& s) {
    const std::wstring path = ModulePath(s.Caller);
    return !path.empty() && lstrcmpiW(path.c_str(), s.CallerPath.c_str()) == 0;
}

DWORD WINAPI Keeper(void* parameter) {
    auto* s = static_cast<Session*>(parameter);
    while (CallerLoaded(*s)) Sleep(KeeperLookMs);
    EnterCriticalSection(&lock);
    lastLine = "bridge: the driver has gone; last: " + Line(*s);
    if (session == s) session = nullptr;  // a write from now on starts a new session
    LeaveCriticalSection(&lock);
    while (InterlockedCompareExchange(&s->InFlight, 0, 0) != 0) Sleep(1);
    delete s;  // the bridge passes on what is left (a bounded wait), stops its writer, closes the line
    FreeLibraryAndExitThread(self, 0);
    return 0;
}

// Under the lock, at the first access (or the first after the caller went). Null when nothing
// could be started; the access is then dropped, and the next one tries again.
Session* Start(const void* returnAddress, uint32_t port) {
    auto s = std::make_unique<Session>();
    HMODULE reference = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(returnAddress), &s->Caller) ||
        (s->CallerPath = ModulePath(s->Caller)).empty() ||
        !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&Keeper), &reference)) {
        lastLine = "bridge: not started: the calling module is not known (" + SystemMessage(GetLastError()) + ")";
        return nullptr;
    }
    const SettingsFile file = ReadSettingsFileBeside(self);
    const SettingLookup settings = EnvironmentThenFile(EnvironmentSetting, file);
    s->Settings = ReadBridgeSettings(settings);
    // In front of us, the monitor shows the state line in its window: no log then. Reading the
    // same file, it names the file's own problems; we name them where it does not.
    const bool monitored = GetProcAddress(s->Caller, "C350Monitor") != nullptr;
    if (!monitored) s->LogPath = LogPath(settings);
    if (!monitored || lstrcmpiW(ModuleFolder(s->Caller).c_str(), ModuleFolder(self).c_str()) != 0) {
        s->Settings.Ignored.insert(s->Settings.Ignored.begin(), file.Problems.begin(), file.Problems.end());
    }
    BridgeOptions options;
    options.Baud = s->Settings.Speed;
    options.ClockMHz = s->Settings.ClockMHz;
    options.PortBase = port & ~3u;  // the first access names the port, as in the monitor
    options.LogPath = s->LogPath;
    options.LongestReopenMs = LongestReopenMs;
    options.Notes = s->Settings.Ignored;
    options.SpeedSetting = "C350LCD_BRIDGE_SPEED";
    if (s->Settings.Search) {
        auto searched = std::make_unique<SearchedLine>();
        s->Searched = searched.get();
        s->Line = std::move(searched);
        options.Device = "the USB serial ports";
    } else if (s->Settings.Port.empty()) {
        s->Line = std::make_unique<UnnamedLine>();
        options.Device = "no port named";
    } else {
        s->Line = std::make_unique<Win32SerialLine>();
        options.Device = s->Settings.Port;
    }
    // The keeper exists before the bridge's writer does, so that the writer is never left
    // running with nothing to end it.
    HANDLE keeper = CreateThread(nullptr, 0, Keeper, s.get(), CREATE_SUSPENDED, nullptr);
    if (keeper == nullptr) {
        FreeLibrary(reference);
        lastLine = "bridge: not started: no thread (" + SystemMessage(GetLastError()) + ")";
        return nullptr;
    }
    s->Link = std::make_unique<Bridge>(*s->Line, options);
    ResumeThread(keeper);
    CloseHandle(keeper);
    return s.release();
}

// The session, held: the keeper ends it only when no call is in it. Null when none could start.
Session* Enter(const void* returnAddress, uint32_t port) {
    EnterCriticalSection(&lock);
    if (session == nullptr) session = Start(returnAddress, port);
    Session* s = session;
    if (s) InterlockedIncrement(&s->InFlight);
    LeaveCriticalSection(&lock);
    return s;
}

// Every access, with its time, to the bridge; the session starts at the first one.
void Pass(AccessKind kind, uint32_t port, uint8_t value, const void* returnAddress) {
    const double now = HostNow();
    Session* s = Enter(returnAddress, port);
    if (s == nullptr) return;
    s->Link->Access({kind, value, 0, port});  // timed by the bridge, without the time it holds us
    const LONG us = static_cast<LONG>((HostNow() - now) * 1e6);
    for (LONG longest = s->LongestUs; us > longest;) {
        const LONG was = InterlockedCompareExchange(&s->LongestUs, us, longest);
        if (was == longest) break;
        longest = was;
    }
    InterlockedDecrement(&s->InFlight);
}

}  // namespace

extern "C" {

void __stdcall DlPortWritePortUchar(uint32_t port, uint8_t value) {
    Pass(AccessKind::Write, port, value, __builtin_return_address(0));
}

// The driver reads only to pass time (its delay count): the bus's idle answer, at once. The
// bridge sees the read too: it marks the driver's pace.
uint8_t __stdcall DlPortReadPortUchar(uint32_t port) {
    Pass(AccessKind::Read, port, 0, __builtin_return_address(0));
    return 0xFF;
}

// The bridge's state as one line of UTF-8 text: "COM5 at 2000000 baud: firmware 1, ...". Copies
// at most size - 1 bytes and a terminating zero; returns the whole line's length. The monitor
// looks for this in its real library and shows the line in its window.
__declspec(dllexport) int __cdecl C350Bridge_State(char* buffer, int size) {
    EnterCriticalSection(&lock);
    const std::string line = session ? Line(*session) : lastLine;
    LeaveCriticalSection(&lock);
    if (buffer && size > 0) {
        const std::size_t copied = std::min(line.size(), static_cast<std::size_t>(size - 1));
        line.copy(buffer, copied);
        buffer[copied] = '\0';
    }
    return static_cast<int>(line.size());
}

// Waits until the board has executed everything the driver has sent so far, at most
// `timeoutMs`: 1 when it has, 0 when it has not; 0 at once when no board is connected. For a host that wants
// its last picture on the glass before it goes on, and for the tests.
__declspec(dllexport) int __cdecl C350Bridge_Drain(int timeoutMs) {
    EnterCriticalSection(&lock);
    Session* s = session;
    if (s) InterlockedIncrement(&s->InFlight);
    LeaveCriticalSection(&lock);
    if (s == nullptr) return 0;
    const bool drained = s->Link->State().Connected && s->Link->Drain(timeoutMs);
    InterlockedDecrement(&s->InFlight);
    return drained ? 1 : 0;
}

// Starts the bridge now, for the module that holds `inModule` (an address inside the driver:
// the bridge ends when that module goes) with its data register at `port`, and waits until the
// board has answered the hello, at most `timeoutMs`: 1 when it has. Without it the bridge
// starts at the first access, and a board that answers after the driver's first bytes gets the
// power-up and the picture replayed from the bridge's model instead of those bytes as they
// were sent. For a host (or a test) that wants the session on the pins byte for byte.
__declspec(dllexport) int __cdecl C350Bridge_Connect(const void* inModule, uint32_t port, int timeoutMs) {
    Session* s = Enter(inModule, port);
    if (s == nullptr) return 0;
    const double deadline = HostNow() + timeoutMs / 1000.0;
    bool connected;
    while (!(connected = s->Link->State().Connected) && HostNow() < deadline) Sleep(10);
    InterlockedDecrement(&s->InFlight);
    return connected ? 1 : 0;
}

}  // extern "C"

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        self = module;
        InitializeCriticalSection(&lock);
        DisableThreadLibraryCalls(module);
    }
    // Unloaded by FreeLibrary: the keeper, which held a reference, has ended the session. At
    // process exit the other threads are gone, and nothing is freed or waited for.
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr) DeleteCriticalSection(&lock);
    return TRUE;
}
