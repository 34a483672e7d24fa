// The host session the monitor's tests run, in the test program and in the host they kill.
#pragma once
#include <windows.h>

#include <cstdint>
#include <vector>

#include "controller/panel_geometry.hpp"
#include "tools/host/host_support.hpp"

inline const std::vector<uint8_t>& MonitoredPicture() {
    static const std::vector<uint8_t> pixels = [] {
        std::vector<uint8_t> p(VisibleWidth * VisibleHeight);
        for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i * 7 + i / 98);
        return p;
    }();
    return pixels;
}

// Port 378, full width (so with the start-up picture), a frame of the whole glass, and the
// shut-down if asked for (without it the window keeps showing the frame).
inline void RunMonitoredSession(HMODULE driver, bool shutDown) {
    DRIVER_ENTRY(driver, LCD_SetIOPropertys)("378", 0, 1, 0, 0, 98, 67, 1, 0, 1, 0x80, 0, 0, 0);
    DRIVER_ENTRY(driver, LCD_Init)();
    DRIVER_ENTRY(driver, LCD_SendToGfxMemory)(const_cast<uint8_t*>(MonitoredPicture().data()), 0, 0, 97, 66, 1);
    if (shutDown) DRIVER_ENTRY(driver, LCD_CleanUp)();
}
