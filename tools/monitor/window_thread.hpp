// The monitor's window, on a thread of its own: the panel, enlarged, and below it the status
// lines, repainted at most every 33 ms while something changes. It is started by an access
// (never under the loader lock) and ends when it is closed or when the module that called the
// port functions is gone. The thread holds its own reference to the monitor, so that the
// monitor's code stays mapped while it runs, and gives it back last, after everything the
// window made has been freed (FreeLibraryAndExitThread returns to nothing).
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/monitor/live_panel.hpp"

// What the window shows, copied under the monitor's lock and drawn after.
struct WindowContent {
    std::vector<std::string> MonitorLines;  // the real library, the trace, settings ignored
    LiveStatus Live;
};

struct WindowSource {
    // Under the monitor's lock: when something changed since `changes`, copies what is shown
    // and updates `changes`; false otherwise.
    bool (*Take)(uint32_t& changes, WindowContent& content);
    // The thread is about to end: the window was closed (or could not be made), or the module
    // that called the port functions is gone (`callerGone`).
    void (*Ending)(bool callerGone);
};

// False if no thread could be started.
bool StartWindow(HMODULE self, HMODULE caller, int scale, WindowSource source);
