// The monitor's window as other programs find it: the tests, and the demo's picture of it. Its
// status lines are static text controls, top to bottom from MonitorFirstLineId, so that they
// can be read back as text (GetDlgItemTextW).
#pragma once

#include <windows.h>

inline constexpr char MonitorWindowClass[] = "C350Monitor";
inline constexpr int MonitorFirstLineId = 100;

// The window of the monitor loaded in this process, or null. Not merely the first window of its
// class: programs side by side on one desktop (tests run in parallel) have monitors of their own,
// and one that took another's window would wait for that one to close, or read the wrong panel.
inline HWND MonitorWindow() {
    for (HWND window = nullptr; (window = FindWindowExA(nullptr, window, MonitorWindowClass, nullptr)) != nullptr;) {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        if (process == GetCurrentProcessId()) return window;
    }
    return nullptr;
}
