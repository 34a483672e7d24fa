// The monitor DLPORTIO.DLL, for real machines. It stands in front of the real port library and
// forwards every access to it unchanged and in order; it shows the panel live in a window of
// its own; and it records a timed trace that survives a crash of the host.
//
// Installation (see the user guide): rename the real DLPORTIO.DLL to dlportio_real.dll and put
// this one in its place. The real library is looked for beside this one first, then on the
// normal search path. Without it, nothing reaches a port: the window and the trace show what
// the panel would have been told.
//
// Switches, read at the first access (environment variables):
//   C350LCD_WINDOW  "off" hides the window; shown otherwise.
//   C350LCD_SCALE   the window's pixels per panel pixel, 1 to 16; 4 otherwise.
//   C350LCD_TRACE   the trace file, or "off"; otherwise c350lcd.trace beside this library, or
//                   (that folder not writable) %TEMP%\c350lcd.trace.
//
// Each access costs the host's thread a timestamp, a trace record and a step of the wire
// decoder; the window is drawn by a thread of its own, at most about 30 times a second.
#include <windows.h>

#include <cpuid.h>
#include <x86intrin.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "tools/monitor/access_ledger.hpp"
#include "tools/monitor/live_panel.hpp"
#include "tools/monitor/monitor_window.hpp"
#include "tools/panel/drawing.hpp"
#include "trace/trace_format.hpp"

namespace {

using WriteFunction = void(__stdcall*)(uint32_t port, uint8_t value);
using ReadFunction = uint8_t(__stdcall*)(uint32_t port);

// ---- Time ----
// The processor's time-stamp counter costs a few nanoseconds and, where it runs at a constant
// rate whatever the processor's power state ("invariant"), is calibrated against the
// performance counter. Elsewhere the performance counter itself is the clock.
class Clock {
public:
    void Start() {
        LARGE_INTEGER frequency, start;
        QueryPerformanceFrequency(&frequency);
        QueryPerformanceCounter(&start);
        qpcPerSecond_ = static_cast<uint64_t>(frequency.QuadPart);
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        useTsc_ = __get_cpuid(0x80000007, &eax, &ebx, &ecx, &edx) && (edx & (1u << 8));
        if (!useTsc_) {
            ticksPerSecond_ = qpcPerSecond_;
            return;
        }
        qpcStart_ = static_cast<uint64_t>(start.QuadPart);
        tscStart_ = __rdtsc();
        // A first rate over 2 ms; Refine() improves it over the whole session.
        LARGE_INTEGER now;
        do QueryPerformanceCounter(&now);
        while (static_cast<uint64_t>(now.QuadPart) - qpcStart_ < qpcPerSecond_ / 500);
        Refine();
    }
    uint64_t Now() const {
        if (useTsc_) return __rdtsc();
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        return static_cast<uint64_t>(now.QuadPart);
    }
    void Refine() {
        if (!useTsc_) return;
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        const uint64_t tsc = __rdtsc();
        const double qpcSeconds = static_cast<double>(static_cast<uint64_t>(now.QuadPart) - qpcStart_) /
                                  static_cast<double>(qpcPerSecond_);
        if (qpcSeconds > 0) ticksPerSecond_ = static_cast<uint64_t>(static_cast<double>(tsc - tscStart_) / qpcSeconds);
    }
    uint64_t TicksPerSecond() const { return ticksPerSecond_; }

private:
    bool useTsc_ = false;
    uint64_t qpcPerSecond_ = 0, qpcStart_ = 0, tscStart_ = 0, ticksPerSecond_ = 0;
};

// ---- The trace ----
// Written through a view of the file that moves along in chunks, so that what is written is
// in the system's hands at once and stays in the file when the process dies, and the process's
// address space holds one chunk whatever the session's length. The file ahead of the records
// is zero, which ends a trace; a clean end cuts it off.
class TraceFile {
public:
    bool Open(const char* path, uint64_t ticksPerSecond) {
        file_ = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file_ == INVALID_HANDLE_VALUE) return false;
        if (!MapChunk(0)) {
            CloseHandle(file_);
            file_ = INVALID_HANDLE_VALUE;
            return false;
        }
        PutTraceHeader(view_, true, ticksPerSecond);
        used_ = TimedHeaderSize;
        return true;
    }
    bool IsOpen() const { return view_ != nullptr; }

    // The record, for marking the access faulted afterwards; null without a trace.
    uint8_t* Append(const PortAccess& access, uint64_t ticks) {
        if (view_ == nullptr) return nullptr;
        if (used_ == Chunk && !MapChunk(base_ + Chunk)) {
            Close(0);  // what is there stays a valid trace
            return nullptr;
        }
        uint8_t* out = view_ + used_;
        StoreTimedRecord(out, access, ticks);
        used_ += TimedRecordSize;
        return out;
    }

    // Cuts the file after the last record and writes the final clock rate into the header.
    void Close(uint64_t ticksPerSecond) {
        if (file_ == INVALID_HANDLE_VALUE) return;
        const uint64_t end = base_ + used_;
        Unmap();
        if (ticksPerSecond) {
            uint8_t header[TimedHeaderSize];
            PutTraceHeader(header, true, ticksPerSecond);
            DWORD written = 0;
            SetFilePointer(file_, 0, nullptr, FILE_BEGIN);
            WriteFile(file_, header, sizeof header, &written, nullptr);
        }
        LONG high = static_cast<LONG>(end >> 32);
        SetFilePointer(file_, static_cast<LONG>(end & 0xFFFFFFFF), &high, FILE_BEGIN);
        SetEndOfFile(file_);
        CloseHandle(file_);
        file_ = INVALID_HANDLE_VALUE;
    }

private:
    static constexpr std::size_t Chunk = 16u << 20;  // a multiple of the record size and of 64 KiB

    bool MapChunk(uint64_t base) {
        const uint64_t size = base + Chunk;
        HANDLE mapping = CreateFileMappingA(file_, nullptr, PAGE_READWRITE, static_cast<DWORD>(size >> 32),
                                            static_cast<DWORD>(size), nullptr);
        if (mapping == nullptr) return false;
        void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, static_cast<DWORD>(base >> 32), static_cast<DWORD>(base),
                                   Chunk);
        if (view == nullptr) {
            CloseHandle(mapping);
            return false;
        }
        Unmap();
        mapping_ = mapping;
        view_ = static_cast<uint8_t*>(view);
        base_ = base;
        used_ = 0;
        return true;
    }
    void Unmap() {
        if (view_) UnmapViewOfFile(view_);
        if (mapping_) CloseHandle(mapping_);
        view_ = nullptr;
        mapping_ = nullptr;
    }

    HANDLE file_ = INVALID_HANDLE_VALUE;
    HANDLE mapping_ = nullptr;
    uint8_t* view_ = nullptr;
    uint64_t base_ = 0;
    std::size_t used_ = 0;
};

// ---- State ----
HMODULE self = nullptr;
bool started = false;
WriteFunction realWrite = nullptr;
ReadFunction realRead = nullptr;
Clock timeSource;
TraceFile trace;

// Shared with the window's thread, under `lock`.
class CriticalSection {
public:
    void Initialize() { InitializeCriticalSection(&section_); }
    void Delete() { DeleteCriticalSection(&section_); }
    void lock() { EnterCriticalSection(&section_); }
    void unlock() { LeaveCriticalSection(&section_); }

private:
    CRITICAL_SECTION section_;
};
CriticalSection lock;
LivePanel* live = nullptr;
AccessLedger<CriticalSection>* ledger = nullptr;

// The module that calls the port functions (the driver), and its file name: the window closes
// once it is gone.
HMODULE caller = nullptr;
char callerName[MAX_PATH];

std::string Variable(const char* name) {
    char value[MAX_PATH];
    const DWORD length = GetEnvironmentVariableA(name, value, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::string(value, length) : std::string();
}

bool IsOff(const std::string& value) { return lstrcmpiA(value.c_str(), "off") == 0; }

std::string FolderOf(HMODULE module) {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
    std::string folder(path, length);
    return folder.substr(0, folder.find_last_of("\\/") + 1);
}

void OpenTrace(const std::string& folder) {
    const std::string named = Variable("C350LCD_TRACE");
    if (IsOff(named)) return;
    const uint64_t rate = timeSource.TicksPerSecond();
    if (!named.empty()) {
        trace.Open(named.c_str(), rate);
        return;
    }
    if (trace.Open((folder + "c350lcd.trace").c_str(), rate)) return;
    char temp[MAX_PATH];
    const DWORD length = GetTempPathA(MAX_PATH, temp);
    if (length > 0 && length < MAX_PATH) trace.Open((std::string(temp, length) + "c350lcd.trace").c_str(), rate);
}

// ---- The window ----
constexpr UINT RepaintMs = 33;  // about 30 times a second

struct View {
    int Scale = 4;
    LiveStatus Status;
    Image Picture;  // the panel, enlarged
    std::vector<uint32_t> Bgrx;
    int LineHeight = 16;
};

int ScaleSetting() {
    const std::string text = Variable("C350LCD_SCALE");
    const int scale = text.empty() ? 4 : std::atoi(text.c_str());
    return std::clamp(scale, 1, 16);
}

void Paint(HWND window, View& view) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    RECT client;
    GetClientRect(window, &client);
    FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    const Image& picture = view.Picture;
    if (picture.Width > 0) {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = picture.Width;
        info.bmiHeader.biHeight = -picture.Height;  // top row first
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(picture.Width), static_cast<DWORD>(picture.Height), 0, 0, 0,
                          static_cast<UINT>(picture.Height), view.Bgrx.data(), &info, DIB_RGB_COLORS);
    }
    HGDIOBJ font = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0xE0, 0xE0, 0xE0));
    int y = picture.Height + 4;
    for (const std::string& line : StatusLines(view.Status)) {
        TextOutA(dc, 4, y, line.c_str(), static_cast<int>(line.size()));
        y += view.LineHeight;
    }
    SelectObject(dc, font);
    EndPaint(window, &paint);
}

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    View* view = reinterpret_cast<View*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    switch (message) {
        case WM_PAINT:
            if (view) {
                Paint(window, *view);
                return 0;
            }
            break;
        case WM_DESTROY: PostQuitMessage(0); return 0;  // closing the window ends only the window
    }
    return DefWindowProcA(window, message, w, l);
}

void TakeSnapshot(View& view) {
    {
        const std::lock_guard<CriticalSection> held(lock);
        view.Status = live->Snapshot();
    }
    view.Picture = Enlarge(view.Status.Visible, view.Scale);
    view.Bgrx.resize(view.Picture.Pixels.size() / 3);
    for (std::size_t i = 0; i < view.Bgrx.size(); ++i) {
        const uint8_t* p = &view.Picture.Pixels[3 * i];
        view.Bgrx[i] = static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
    }
}

bool CallerLoaded() {
    char name[MAX_PATH];
    const DWORD length = GetModuleFileNameA(caller, name, MAX_PATH);
    return length > 0 && lstrcmpiA(name, callerName) == 0;
}

uint32_t Changes() {
    const std::lock_guard<CriticalSection> held(lock);
    return ledger->Changes();
}

// The window's thread. It holds a reference to this library of its own, so that its code stays
// mapped while it runs; it ends when the window is closed or the caller has been unloaded, and
// gives the reference back on its way out (FreeLibraryAndExitThread), which may unload the library.
DWORD WINAPI WindowThread(void*) {
    View view;
    view.Scale = ScaleSetting();
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = WindowProcedure;
    windowClass.hInstance = self;
    windowClass.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    windowClass.lpszClassName = MonitorWindowClass;
    RegisterClassA(&windowClass);

    // Wide enough for the panel and for the longest status line there is likely to be.
    LiveStatus wide;
    wide.MedianAccessSeconds = wide.MinAccessSeconds = wide.HalfPeriodSeconds = 10.5e-6;
    wide.MaxAccessSeconds = 1000.5e-6;
    const std::string widest = StatusLines(wide)[2];
    HDC screen = GetDC(nullptr);
    HGDIOBJ old = SelectObject(screen, GetStockObject(DEFAULT_GUI_FONT));
    TEXTMETRICA metrics{};
    if (GetTextMetricsA(screen, &metrics)) view.LineHeight = metrics.tmHeight + 2;
    SIZE text{480, 0};
    GetTextExtentPoint32A(screen, widest.c_str(), static_cast<int>(widest.size()), &text);
    SelectObject(screen, old);
    ReleaseDC(nullptr, screen);

    const int lines = static_cast<int>(StatusLines(LiveStatus{}).size());
    RECT size{0, 0, std::max(VisibleWidth * view.Scale, static_cast<int>(text.cx) + 8),
              VisibleHeight * view.Scale + 8 + lines * view.LineHeight};
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    AdjustWindowRect(&size, style, FALSE);
    HWND window = CreateWindowA(MonitorWindowClass, "c350lcd monitor: the panel as the driver draws it", style,
                                CW_USEDEFAULT, CW_USEDEFAULT, size.right - size.left, size.bottom - size.top,
                                nullptr, nullptr, self, nullptr);
    if (window) {
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&view));
        TakeSnapshot(view);
        ShowWindow(window, SW_SHOWNOACTIVATE);
        UpdateWindow(window);
        uint32_t shown = Changes();
        DWORD lastPaint = GetTickCount();
        bool open = true;
        while (open && CallerLoaded()) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, RepaintMs, QS_ALLINPUT);
            MSG message;
            while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
                if (message.message == WM_QUIT) open = false;
                TranslateMessage(&message);
                DispatchMessageA(&message);
            }
            const uint32_t now = Changes();
            if (open && now != shown && GetTickCount() - lastPaint >= RepaintMs) {
                TakeSnapshot(view);
                InvalidateRect(window, nullptr, FALSE);
                UpdateWindow(window);
                shown = now;
                lastPaint = GetTickCount();
            }
        }
        if (open) DestroyWindow(window);
    }
    UnregisterClassA(MonitorWindowClass, self);
    FreeLibraryAndExitThread(self, 0);
    return 0;
}

void StartWindow(const void* returnAddress) {
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(returnAddress), &caller) ||
        GetModuleFileNameA(caller, callerName, MAX_PATH) == 0) {
        return;
    }
    HMODULE reference = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&WindowThread),
                            &reference)) {
        return;
    }
    HANDLE thread = CreateThread(nullptr, 0, WindowThread, nullptr, 0, nullptr);
    if (thread) {
        CloseHandle(thread);
    } else {
        FreeLibrary(reference);
    }
}

// On the first access rather than in DllMain: nothing is loaded, opened or started under the
// loader lock.
void Start(const void* returnAddress) {
    started = true;
    const std::string folder = FolderOf(self);
    HMODULE real = LoadLibraryA((folder + "dlportio_real.dll").c_str());
    if (real == nullptr) real = LoadLibraryA("dlportio_real.dll");
    if (real) {
        realWrite = reinterpret_cast<WriteFunction>(reinterpret_cast<void*>(GetProcAddress(real, "DlPortWritePortUchar")));
        realRead = reinterpret_cast<ReadFunction>(reinterpret_cast<void*>(GetProcAddress(real, "DlPortReadPortUchar")));
    }
    timeSource.Start();
    OpenTrace(folder);
    live = new LivePanel(timeSource.TicksPerSecond());
    ledger = new AccessLedger<CriticalSection>(*live, lock);
    if (!IsOff(Variable("C350LCD_WINDOW"))) StartWindow(returnAddress);
}

void Before(AccessKind kind, uint32_t port, uint8_t value, const void* returnAddress) {
    if (!started) Start(returnAddress);
    const PortAccess access{kind, value, 0, port};
    const uint64_t now = timeSource.Now();
    ledger->Begin(access, now, [&] { return trace.Append(access, now); });
}

}  // namespace

extern "C" {

void __stdcall DlPortWritePortUchar(uint32_t port, uint8_t value) {
    Before(AccessKind::Write, port, value, __builtin_return_address(0));
    if (realWrite) realWrite(port, value);
    ledger->End();
}

uint8_t __stdcall DlPortReadPortUchar(uint32_t port) {
    Before(AccessKind::Read, port, 0, __builtin_return_address(0));
    const uint8_t value = realRead ? realRead(port) : 0xFF;
    ledger->End();
    return value;
}

}  // extern "C"

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        self = module;
        lock.Initialize();
        DisableThreadLibraryCalls(module);
    }
    if (reason == DLL_PROCESS_DETACH) {
        if (ledger) ledger->Unload();
        timeSource.Refine();
        trace.Close(timeSource.TicksPerSecond());
        // The real library is left loaded: unloading from here is not allowed under the loader
        // lock. At process exit the other threads are gone already and nothing is freed.
        if (reserved == nullptr) {
            delete ledger;
            delete live;
            ledger = nullptr;
            live = nullptr;
            lock.Delete();
        }
    }
    return TRUE;
}
