// The monitor DLPORTIO.DLL, for real machines. It stands in front of the real port library and
// forwards every access to it unchanged; it shows the panel live in a window of its own; and
// it records a timed trace that survives any end of the host. This file is the port library's
// two functions and the monitor's life in the host: started by the first access (never under
// the loader lock), the window started again when the driver comes back, the trace finished
// when the monitor is unloaded. Its parts: monitor_settings (the switches, from the environment
// and DLPORTIO.ini beside it), monitor_clock, real_library, monitor_traces (where the trace
// goes) and trace/mapped_trace (how it is written), access_ledger (the books on each access),
// live_panel, window_thread.
//
// Per access, in the host's thread: under the monitor's lock, a timestamp and the trace
// record; then the real library's call, outside it, so that a second calling thread is never
// held up by the first (access_ledger.hpp says how several are counted).
#include <windows.h>

#include "tools/monitor/access_ledger.hpp"
#include "tools/monitor/access_stamps.hpp"
#include "tools/monitor/live_panel.hpp"
#include "tools/monitor/monitor_clock.hpp"
#include "tools/monitor/monitor_settings.hpp"
#include "tools/monitor/monitor_traces.hpp"
#include "tools/monitor/real_library.hpp"
#include "tools/windows_common/settings_file.hpp"
#include "tools/windows_common/system_queries.hpp"
#include "tools/monitor/trace_flusher.hpp"
#include "text/windows_text.hpp"
#include "tools/monitor/window_thread.hpp"

// How another copy of the monitor, named as the real library, knows this one (real_library.hpp).
extern "C" __declspec(dllexport) const char C350Monitor[] = "c350lcd monitor";

// The C++ runtime linked into the monitor keeps a pool for exceptions thrown when memory is out,
// made when the monitor is loaded and never given back: 19 KB lost at every unload. libstdc++
// gives it back here (its hook for memory checkers).
namespace __gnu_cxx {
void __freeres() noexcept;
}

namespace {

// Win32's own lock (from XP on), not the C++ library's: the monitor is built on the runtime
// that has no threads of its own.
CRITICAL_SECTION lock;  // made in DllMain; what follows is read and changed under it

class LockGuard {
public:
    LockGuard() { EnterCriticalSection(&lock); }
    ~LockGuard() { LeaveCriticalSection(&lock); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;
};

// Everything the first access sets up.
struct Monitor {
    MonitorSettings Settings;
    MonitorClock Clock;
    RealLibrary Real;
    MappedTraceWriter Trace;
    TraceStart TraceOpened;
    TraceFlusher Flusher;
    LivePanel Live{0};
    AccessLedger Ledger{Live, Trace};
    AccessStamps Stamps{0};
    bool WindowRunning = false;
};

HMODULE self = nullptr;
Monitor* monitor = nullptr;
bool startDue = true;  // the first access, or a window to start again
WriteFunction realWrite = nullptr;
ReadFunction realRead = nullptr;

std::string Megabytes(uint64_t bytes) { return std::to_string(bytes >> 20) + " MB"; }

std::string TraceLine(const Monitor& m) {
    if (!m.TraceOpened.Opened) return "no trace: " + m.TraceOpened.WhyNotOpened;
    const std::string& path = m.TraceOpened.Path;
    switch (m.Trace.Stopped()) {
        case MappedTraceWriter::Stop::Cap:
            return "trace stopped at its size cap of " + Megabytes(m.Trace.CapBytes()) + " (C350LCD_TRACE_MB): " +
                   path + "; forwarding and this window go on";
        case MappedTraceWriter::Stop::Error:
            return "trace stopped: the file could not grow (a full disk?): " + path +
                   "; forwarding and this window go on";
        case MappedTraceWriter::Stop::None: break;
    }
    const uint64_t cap = m.Trace.CapBytes();
    return "trace: " + path + (cap ? " (up to " + Megabytes(cap) + ")" : " (no size cap)");
}

// The window's part, called on its thread.
// The bridge's line ("bridge: COM5 at 2000000 baud: firmware 1, ..."), when the real library
// is the bridge; empty otherwise.
std::string BridgeLine() {
    if (monitor->Real.BridgeState == nullptr) return {};
    char line[512];
    monitor->Real.BridgeState(line, sizeof line);
    return std::string("bridge: ") + line;
}

bool TakeForWindow(uint32_t& changes, WindowContent& content) {
    // Before the monitor's lock: the host's accesses never wait for the bridge's.
    const std::string bridge = BridgeLine();
    const LockGuard guard;
    monitor->Ledger.ReportFinishedAccesses();
    if (monitor->Ledger.Changes() == changes && !content.MonitorLines.empty() &&
        content.MonitorLines[1] == TraceLine(*monitor) && (bridge.empty() || content.MonitorLines[2] == bridge)) {
        return false;
    }
    changes = monitor->Ledger.Changes();
    content.MonitorLines = {monitor->Real.Status, TraceLine(*monitor)};
    if (!bridge.empty()) content.MonitorLines.push_back(bridge);
    content.MonitorLines.insert(content.MonitorLines.end(), monitor->Settings.Ignored.begin(),
                                monitor->Settings.Ignored.end());
    content.Live = monitor->Live.Snapshot();
    return true;
}

void WindowEnding(bool callerGone) {
    const LockGuard guard;
    monitor->WindowRunning = false;
    if (callerGone) startDue = true;  // the driver may be loaded again: its next access opens the window again
}

void StartMonitor() {
    auto* m = new Monitor;
    // The file's own problems (a line that is no setting) are the monitor's to name: a bridge
    // behind it reads the same file and leaves them to it.
    const SettingsFile file = ReadSettingsFileBeside(self);
    m->Settings = ReadMonitorSettings(EnvironmentThenFile(EnvironmentSetting, file));
    m->Settings.Ignored.insert(m->Settings.Ignored.begin(), file.Problems.begin(), file.Problems.end());
    m->Clock.Start();
    m->Live.SetTicksPerSecond(m->Clock.TicksPerSecond());
    if (m->Clock.ReadingSeconds()) m->Live.SetClockReading(*m->Clock.ReadingSeconds());
    m->Real = LoadRealLibrary(self);
    m->Stamps = AccessStamps(m->Clock.ReadingSeconds().value_or(0));
    m->Live.SetClockOncePerByte(!m->Stamps.EveryAccess());

    TraceHeader header{m->Clock.TicksPerSecond(), 0, m->Real.Status + "\n" + m->Clock.Description()};
    for (const std::string& ignored : m->Settings.Ignored) header.Note += "\n" + ignored;
    m->TraceOpened = StartTrace(m->Settings, header, m->Trace);
    if (m->TraceOpened.Opened) m->Flusher.Start(m->Trace.SharedFile());
    realWrite = m->Real.Write;
    realRead = m->Real.Read;
    monitor = m;
}

// Under the lock, at the first access and whenever the window is to be started again.
void StartMonitorAndWindow(const void* returnAddress) {
    startDue = false;
    if (monitor == nullptr) StartMonitor();
    if (!monitor->Settings.Window || monitor->WindowRunning) return;
    // The window lives as long as the module that made this access (the driver).
    HMODULE caller = nullptr;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCWSTR>(returnAddress), &caller)) {
        monitor->WindowRunning = StartWindow(self, caller, monitor->Settings.Scale, {TakeForWindow, WindowEnding});
    }
}

int Begin(AccessKind kind, uint32_t port, uint8_t value, const void* returnAddress) {
    const LockGuard guard;
    if (startDue) StartMonitorAndWindow(returnAddress);
    uint64_t ticks = 0;
    const PortAccess access = monitor->Stamps.Stamp(kind, port, value, [] { return monitor->Clock.Now(); }, ticks);
    return monitor->Ledger.Begin(GetCurrentThreadId(), access, ticks);
}

}  // namespace

extern "C" {

void __stdcall DlPortWritePortUchar(uint32_t port, uint8_t value) {
    const int slot = Begin(AccessKind::Write, port, value, __builtin_return_address(0));
    if (realWrite) realWrite(port, value);
    monitor->Ledger.End(slot);
}

uint8_t __stdcall DlPortReadPortUchar(uint32_t port) {
    const int slot = Begin(AccessKind::Read, port, 0, __builtin_return_address(0));
    const uint8_t value = realRead ? realRead(port) : 0xFF;
    monitor->Ledger.End(slot);
    return value;
}

}  // extern "C"

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        self = module;
        InitializeCriticalSection(&lock);
        DisableThreadLibraryCalls(module);
    }
    // No lock here: no thread of the monitor's is left (the window's holds a reference until it
    // has ended), and at process exit the other threads are gone.
    if (reason == DLL_PROCESS_DETACH && monitor) {
        monitor->Ledger.Unload();
        monitor->Clock.Refine();
        monitor->Flusher.Stop(reserved == nullptr);
        monitor->Trace.Close(monitor->Clock.TicksPerSecond());
        // The real library is left loaded: unloading it is not allowed under the loader lock.
        // At process exit nothing is freed.
        if (reserved == nullptr) {
            delete monitor;
            monitor = nullptr;
        }
    }
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
        DeleteCriticalSection(&lock);
        __gnu_cxx::__freeres();
    }
    return TRUE;
}
