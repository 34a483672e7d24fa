#include "tools/monitor/window_thread.hpp"

#include <algorithm>
#include <memory>

#include "tools/monitor/monitor_window.hpp"
#include "tools/windows_common/system_queries.hpp"
#include "text/windows_text.hpp"
#include "tools/panel/drawing.hpp"

namespace {

constexpr DWORD RepaintMs = 33;  // about 30 times a second

struct Start {
    HMODULE Self;
    HMODULE Caller;
    std::wstring CallerPath;
    int Scale;
    WindowSource Source;
};

// What WM_PAINT draws: the panel, enlarged, as 32-bit pixels.
struct View {
    int Width = 0, Height = 0;
    std::vector<uint32_t> Bgrx;
};

void Picture(const LiveStatus& live, int scale, View& view) {
    const Image picture = Enlarge(Visible(live.Glass), scale);
    view.Width = picture.Width;
    view.Height = picture.Height;
    view.Bgrx.resize(picture.Pixels.size() / 3);
    for (std::size_t i = 0; i < view.Bgrx.size(); ++i) {
        const uint8_t* p = &picture.Pixels[3 * i];
        view.Bgrx[i] = static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
    }
}

void Paint(HWND window, const View& view) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    RECT client;
    GetClientRect(window, &client);
    FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    if (view.Width > 0) {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = view.Width;
        info.bmiHeader.biHeight = -view.Height;  // top row first
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(view.Width), static_cast<DWORD>(view.Height), 0, 0, 0,
                          static_cast<UINT>(view.Height), view.Bgrx.data(), &info, DIB_RGB_COLORS);
    }
    EndPaint(window, &paint);
}

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    switch (message) {
        case WM_PAINT:
            if (const auto* view = reinterpret_cast<const View*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
                Paint(window, *view);
                return 0;
            }
            break;
        case WM_ERASEBKGND: return 1;  // WM_PAINT covers it all
        case WM_CTLCOLORSTATIC: {      // the status lines: light grey on black
            HDC dc = reinterpret_cast<HDC>(w);
            SetTextColor(dc, RGB(0xE0, 0xE0, 0xE0));
            SetBkColor(dc, RGB(0, 0, 0));
            return reinterpret_cast<LRESULT>(GetStockObject(BLACK_BRUSH));
        }
        case WM_DESTROY: PostQuitMessage(0); return 0;  // closing the window ends only the window
    }
    return DefWindowProcW(window, message, w, l);
}

bool CallerLoaded(const Start& start) {
    const std::wstring path = ModulePath(start.Caller);
    return !path.empty() && lstrcmpiW(path.c_str(), start.CallerPath.c_str()) == 0;
}

std::vector<std::string> Lines(const WindowContent& content) {
    std::vector<std::string> lines = content.MonitorLines;
    for (std::string& line : StatusLines(content.Live)) lines.push_back(std::move(line));
    return lines;
}

// Returns whether the window ended because the caller is gone. Everything it makes is freed
// before it returns.
bool RunWindow(const Start& start) {
    WindowContent content;
    uint32_t changes = UINT32_MAX;
    if (!start.Source.Take(changes, content)) return false;
    View view;
    Picture(content.Live, start.Scale, view);
    std::vector<std::string> shown = Lines(content);

    const std::wstring className = Wide(MonitorWindowClass);
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = WindowProcedure;
    windowClass.hInstance = start.Self;
    windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    windowClass.lpszClassName = className.c_str();
    RegisterClassW(&windowClass);

    // Wide enough for the panel, for the monitor's lines as they are, and for the status lines as
    // long as they come.
    HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    std::vector<std::string> measured = content.MonitorLines;
    for (std::string& line : WidestStatusLines(content.Live)) measured.push_back(std::move(line));
    HDC screen = GetDC(nullptr);
    HGDIOBJ old = SelectObject(screen, font);
    TEXTMETRICW metrics{};
    const int lineHeight = GetTextMetricsW(screen, &metrics) ? metrics.tmHeight + 2 : 16;
    LONG textWidth = 0;
    for (const std::string& line : measured) {
        const std::wstring text = Wide(line);
        SIZE extent{};
        GetTextExtentPoint32W(screen, text.c_str(), static_cast<int>(text.size()), &extent);
        textWidth = std::max(textWidth, extent.cx);
    }
    SelectObject(screen, old);
    ReleaseDC(nullptr, screen);

    const int lines = static_cast<int>(shown.size());
    const int width = std::min(std::max(view.Width, static_cast<int>(textWidth) + 8), GetSystemMetrics(SM_CXSCREEN));
    RECT size{0, 0, width, view.Height + 8 + lines * lineHeight};
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    AdjustWindowRect(&size, style, FALSE);
    HWND window = CreateWindowW(className.c_str(), L"c350lcd monitor: the panel as the driver draws it", style,
                                CW_USEDEFAULT, CW_USEDEFAULT, size.right - size.left, size.bottom - size.top, nullptr,
                                nullptr, start.Self, nullptr);
    bool open = window != nullptr;
    if (open) {
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&view));
        for (int i = 0; i < lines; ++i) {
            constexpr DWORD lineStyle = WS_CHILD | WS_VISIBLE | SS_LEFTNOWORDWRAP | SS_NOPREFIX;
            HWND line = CreateWindowW(L"STATIC", Wide(shown[static_cast<std::size_t>(i)]).c_str(), lineStyle, 4,
                                      view.Height + 4 + i * lineHeight, width - 8, lineHeight, window,
                                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(MonitorFirstLineId + i)),
                                      start.Self, nullptr);
            SendMessageW(line, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        }
        ShowWindow(window, SW_SHOWNOACTIVATE);
        UpdateWindow(window);
    }
    DWORD lastPaint = GetTickCount();
    while (open && CallerLoaded(start)) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, RepaintMs, QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) open = false;
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (!open || GetTickCount() - lastPaint < RepaintMs || !start.Source.Take(changes, content)) continue;
        // Drawn here, after the monitor's lock is let go.
        Picture(content.Live, start.Scale, view);
        const std::vector<std::string> now = Lines(content);
        for (int i = 0; i < lines && i < static_cast<int>(now.size()); ++i) {
            if (now[static_cast<std::size_t>(i)] == shown[static_cast<std::size_t>(i)]) continue;
            SetDlgItemTextW(window, MonitorFirstLineId + i, Wide(now[static_cast<std::size_t>(i)]).c_str());
        }
        shown = now;
        RECT panel{0, 0, view.Width, view.Height};
        InvalidateRect(window, &panel, FALSE);
        UpdateWindow(window);
        lastPaint = GetTickCount();
    }
    const bool callerGone = open;
    if (open) DestroyWindow(window);  // and its lines with it
    UnregisterClassW(className.c_str(), start.Self);
    return callerGone;
}

DWORD WINAPI WindowThread(void* parameter) {
    HMODULE self;
    WindowSource source;
    bool callerGone;
    {
        const std::unique_ptr<Start> start(static_cast<Start*>(parameter));
        self = start->Self;
        source = start->Source;
        callerGone = RunWindow(*start);
    }
    source.Ending(callerGone);
    FreeLibraryAndExitThread(self, 0);
    return 0;
}

}  // namespace

bool StartWindow(HMODULE self, HMODULE caller, int scale, WindowSource source) {
    const std::wstring callerPath = ModulePath(caller);
    HMODULE reference = nullptr;
    if (callerPath.empty() || !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                                  reinterpret_cast<LPCWSTR>(&WindowThread), &reference)) {
        return false;
    }
    auto* start = new Start{self, caller, callerPath, scale, source};
    HANDLE thread = CreateThread(nullptr, 0, WindowThread, start, 0, nullptr);
    if (thread == nullptr) {
        delete start;
        FreeLibrary(reference);
        return false;
    }
    CloseHandle(thread);
    return true;
}
