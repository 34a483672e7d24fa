// The plugin's calls and its drawing thread. LCD Smartie makes every display call on its window's
// thread, from its timers; the wire takes milliseconds a cell (and a frame window's two 1 ms
// waits are 15.6 ms each where the process has not raised the timer's resolution). So a call
// only changes what is wanted, under a lock held for that alone, and the thread does the rest.
// The thread holds a reference to this library and ends with FreeLibraryAndExitThread, so that
// LCD Smartie's FreeLibrary after Done never pulls the code from under it, whatever happened.
// Windows only: MinGW's win32 thread model, CreateThread, events and a critical section (XP).
#include "tools/smartie/plugin.hpp"

// Before <windows.h>, whose FrameRect (a drawing function) would hide the controller's.
#include "tools/smartie/drawer.hpp"

#include <windows.h>

#include <optional>
#include <string>
#include <utility>

namespace smartie {
namespace {

constexpr DWORD FinishMs = 3000;      // Done: for the newest picture (a whole one takes 0.11 s at delay 0)
constexpr DWORD StopMs = 2000;        // Done: then for the band under way (Drawer::BandCost)
constexpr DWORD PreviousMs = 3000;    // Init: for a thread that Done had to leave running
constexpr int BridgeDrainMs = 3000;   // Done: for the board to take what the bridge holds
constexpr char BridgeSetting[] = "C350LCD_BRIDGE";

struct Session {
    Session(const Parameters& parameters, const Layout& layout)
        : Want{Screen(layout, parameters), true, parameters.Contrast, 1}, Draw(parameters, layout.Grid),
          Bridge(parameters.Bridge), RefreshMs(static_cast<DWORD>(parameters.RefreshSeconds) * 1000),
          Columns(static_cast<std::size_t>(layout.Grid.Columns)) {}
    ~Session() {
        for (HANDLE h : {Wake, IdleNow, Thread})
            if (h != nullptr) CloseHandle(h);
    }
    // Under the lock.
    Wanted Want;
    uint64_t Version = 1;  // of Want
    bool Finish = false;   // Done: the newest picture, then the end
    bool WakePending = false;  // Wake is set and the thread has not yet taken Want
    bool Idle = false;     // IdleNow is set (a signal costs a system call: only when it changes)
    bool Ended = false;    // the thread has let the session go
    bool Orphaned = false; // Done gave up waiting: the thread deletes the session
    // Read without the lock.
    volatile LONG Stop = 0;  // the end now, before the next band
    // The thread's.
    Drawer Draw;
    std::string Bridge;
    DWORD RefreshMs;
    std::size_t Columns;
    HANDLE Wake = nullptr;     // auto-reset: Want changed, or Done
    HANDLE IdleNow = nullptr;  // manual-reset: Want is on the wire and nothing is being sent
    HANDLE Thread = nullptr;
};

// The library's one lock, made when it is loaded (no thread exists yet then).
struct Lock {
    // Held for a copy at most: a waiter spins a little before it sleeps in the kernel.
    static constexpr DWORD Spins = 4000;
    CRITICAL_SECTION Section;
    Lock() { InitializeCriticalSectionAndSpinCount(&Section, Spins); }
    ~Lock() { DeleteCriticalSection(&Section); }
} lock;
struct Held {
    Held() { EnterCriticalSection(&lock.Section); }
    ~Held() { LeaveCriticalSection(&lock.Section); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
};

Session* session = nullptr;   // the exports' session, under the lock
HANDLE lingering = nullptr;   // a thread Done left running (a port library that would not return)
std::string initText;


// bridge= for this session alone: the bridge's DLPORTIO.DLL reads its port from the environment
// at its session's first access, made here; the environment is put back at once.
struct BridgeForFirstAccess {
    explicit BridgeForFirstAccess(const std::string& port) : on(!port.empty()) {
        if (!on) return;
        const DWORD length = GetEnvironmentVariableA(BridgeSetting, before, sizeof before);
        had = length > 0 && length < sizeof before;
        SetEnvironmentVariableA(BridgeSetting, port.c_str());
    }
    ~BridgeForFirstAccess() {
        if (on) SetEnvironmentVariableA(BridgeSetting, had ? before : nullptr);
    }
    BridgeForFirstAccess(const BridgeForFirstAccess&) = delete;
    BridgeForFirstAccess& operator=(const BridgeForFirstAccess&) = delete;
    bool on, had = false;
    char before[512] = "";
};

HMODULE ThisLibrary() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ThisLibrary), &module);
    return module;
}

void DrawUntilDone(Session& s) {
    const auto stop = [&s] { return InterlockedCompareExchange(&s.Stop, 0, 0) != 0; };
    DWORD lastWhole = GetTickCount();
    uint32_t poweredUp = 0;  // the power-ups drawn so far
    for (;;) {
        DWORD timeout = INFINITE;
        if (s.RefreshMs != 0 && s.Draw.PoweredUp()) {
            const DWORD since = GetTickCount() - lastWhole;  // across the tick count's wrap, too
            timeout = since >= s.RefreshMs ? 0 : s.RefreshMs - since;
        }
        const bool refresh = WaitForSingleObject(s.Wake, timeout) == WAIT_TIMEOUT;
        if (stop()) return;
        std::optional<Wanted> want;
        uint64_t version;
        bool busy;
        {
            Held held;
            want.emplace(s.Want);
            version = s.Version;
            s.WakePending = false;
            busy = std::exchange(s.Idle, false);
        }
        if (busy) ResetEvent(s.IdleNow);  // drawing now, a refresh too
        bool drawn;
        if (!s.Draw.PoweredUp()) {
            const BridgeForFirstAccess bridge(s.Bridge);
            drawn = s.Draw.Draw(*want, false, stop);
        } else {
            drawn = s.Draw.Draw(*want, refresh, stop);
        }
        if (stop()) return;
        if (refresh || want->PowerUps != poweredUp) {
            lastWhole = GetTickCount();
            poweredUp = want->PowerUps;
        }
        Held held;
        if (!drawn || version != s.Version) continue;
        if (!std::exchange(s.Idle, true)) SetEvent(s.IdleNow);
        if (s.Finish) return;
    }
}

DWORD WINAPI Run(void* parameter) {
    auto* s = static_cast<Session*>(parameter);
    try {
        DrawUntilDone(*s);
    } catch (...) {
        // Out of memory for a picture: the panel keeps what it shows, and LCD Smartie goes on.
    }
    bool orphaned;
    {
        Held held;
        orphaned = s->Orphaned;
        s->Ended = true;
        SetEvent(s->IdleNow);
    }
    if (orphaned) delete s;
    FreeLibraryAndExitThread(ThisLibrary(), 0);
    return 0;
}

// The bridge's DLPORTIO.DLL (or the bridge behind the monitor) passes the panel's bytes to the
// board from a thread that dies with the process: at Done, the board takes them first.
void DrainBridge() {
    using DrainFn = int(__cdecl*)(int timeoutMs);
    for (const char* name : {"DLPORTIO.DLL", "dlportio_real.dll"}) {
        const HMODULE library = GetModuleHandleA(name);
        if (library == nullptr) continue;
        if (const auto drain = reinterpret_cast<DrainFn>(reinterpret_cast<void*>(GetProcAddress(library, "C350Bridge_Drain"))))
            drain(BridgeDrainMs);
    }
}

// For the exports that change what is wanted: the change under the lock, which LCD Smartie's
// calls and the thread hold for as short a time as they can; then, outside it and only where
// they are not so already, the thread woken and no longer idle (a burst of lines costs two
// system calls, not two a line).
template <typename Change>
void Want(Change change) {
    Session* s = nullptr;
    bool wake = false, busy = false;
    {
        Held held;
        if (session == nullptr || session->Finish || !change(*session)) return;
        s = session;
        ++s->Version;
        wake = !std::exchange(s->WakePending, true);
        busy = std::exchange(s->Idle, false);
    }
    // The session stays until Done, which LCD Smartie never calls during another call.
    if (busy) ResetEvent(s->IdleNow);
    if (wake) SetEvent(s->Wake);
}

}  // namespace

const char* Init(int columns, int rows, const char* parameters, bool& ok) {
    Done();
    ok = false;
    if (lingering != nullptr) {
        if (WaitForSingleObject(lingering, PreviousMs) != WAIT_OBJECT_0) {
            initText = "c350smartie: the previous session is still sending to the port library";
            return initText.c_str();
        }
        CloseHandle(lingering);
        lingering = nullptr;
    }
    Parameters settings;
    Layout layout;
    std::string error = ReadParameters(parameters, settings);
    if (error.empty()) error = LayOut(columns, rows, settings, layout);
    if (!error.empty()) {
        initText = "c350smartie: " + error;
        return initText.c_str();
    }
    auto* s = new Session(settings, layout);
    s->Wake = CreateEventW(nullptr, FALSE, TRUE, nullptr);  // set: the first picture is due
    s->IdleNow = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HMODULE reference = nullptr;
    if (s->Wake == nullptr || s->IdleNow == nullptr ||
        !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&Run), &reference) ||
        (s->Thread = CreateThread(nullptr, 0, Run, s, 0, nullptr)) == nullptr) {
        if (reference != nullptr) FreeLibrary(reference);
        delete s;
        initText = "c350smartie: cannot start the drawing thread (error " + std::to_string(GetLastError()) + ")";
        return initText.c_str();
    }
    {
        Held held;
        session = s;
    }
    ok = true;
    const cells::CellGrid& grid = layout.Grid;
    initText = "c350smartie " C350_VERSION ": Motorola C350 colour LCD on port " + settings.PortText +
               (settings.Bridge.empty() ? "" : " (bridge " + settings.Bridge + ")") + ", " + std::to_string(grid.Columns) +
               " x " + std::to_string(grid.Rows) + " cells of " + std::to_string(grid.CellWidth) + " x " +
               std::to_string(grid.CellHeight) + " pixels";
    return initText.c_str();
}

void Done() {
    Session* s;
    {
        Held held;
        s = session;
        session = nullptr;
        if (s == nullptr) return;
        s->Finish = true;
        SetEvent(s->Wake);
    }
    if (WaitForSingleObject(s->Thread, FinishMs) != WAIT_OBJECT_0) {
        InterlockedExchange(&s->Stop, 1);
        SetEvent(s->Wake);
        WaitForSingleObject(s->Thread, StopMs);
    }
    {
        Held held;
        if (!s->Ended) {
            // The port library has not returned: the thread ends the session whenever it does.
            s->Orphaned = true;
            DuplicateHandle(GetCurrentProcess(), s->Thread, GetCurrentProcess(), &lingering, 0, FALSE, DUPLICATE_SAME_ACCESS);
            return;
        }
    }
    delete s;
    DrainBridge();
}

void SetPosition(int x, int y) {
    Held held;
    if (session != nullptr) session->Want.Text.SetPosition(x, y);
}

void Write(const char* text) {
    if (text == nullptr) return;
    // No line is longer than the grid is wide: read no further.
    Want([&](Session& s) { return s.Want.Text.Write(text, s.Columns); });
}

void CustomChar(int index, const uint8_t* rows) {
    if (rows == nullptr || index < 1 || index > CustomChars) return;
    uint8_t copy[CustomCharHeight];
    for (int row = 0; row < CustomCharHeight; ++row) copy[row] = rows[row];
    Want([&](Session& s) { return s.Want.Text.DefineCustom(index, copy); });
}

void SetBacklight(bool on) {
    Want([&](Session& s) { return std::exchange(s.Want.BacklightOn, on) != on; });
}

void SetContrast(uint8_t level) {
    Want([&](Session& s) { return std::exchange(s.Want.Contrast, level) != level; });
}

void SetColor(uint8_t red, uint8_t green, uint8_t blue) {
    Want([&](Session& s) { return s.Want.Text.SetTextColour(PanelColour(red, green, blue)); });
}

// After the PC sleeps the panel may have lost its power: the whole power-up, and the picture.
void PowerResume() {
    Want([](Session& s) {
        ++s.Want.PowerUps;
        return true;
    });
}

bool Idle(uint32_t timeoutMs) {
    HANDLE idle = nullptr;
    {
        Held held;
        if (session == nullptr) return true;
        DuplicateHandle(GetCurrentProcess(), session->IdleNow, GetCurrentProcess(), &idle, 0, FALSE, DUPLICATE_SAME_ACCESS);
    }
    const bool now = idle != nullptr && WaitForSingleObject(idle, timeoutMs) == WAIT_OBJECT_0;
    if (idle != nullptr) CloseHandle(idle);
    return now;
}

}  // namespace smartie
