// The demo's picture of the monitor: the demo's scene sent by the real c350lcd.dll through the
// monitor (DLPORTIO.DLL beside this program) to the stand-in as dlportio_real.dll, and the
// monitor's window, read back once it shows the scene's last frame, written as a PNG file.
//   monitor_shot.exe PNG
#include <windows.h>

#include <cstdio>

#include "tools/demo/scene.hpp"
#include "tools/host/host_support.hpp"
#include "tools/host/window_pixels.hpp"
#include "tools/monitor/monitor_window.hpp"
#include "tools/panel/drawing.hpp"
#include "tools/panel/png_file.hpp"
#include "tools/panel/session.hpp"

namespace {

void WINAPI NoWait(DWORD) {}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: monitor_shot PNG\n");
        return 2;
    }
    SetEnvironmentVariableA("C350LCD_TRACE", "off");
    HMODULE real = LoadLibraryA("dlportio_real.dll");
    HMODULE driver = LoadLibraryA("c350lcd.dll");
    if (real == nullptr || driver == nullptr || !PatchImport(driver, "KERNEL32.dll", "Sleep",
                                                             reinterpret_cast<const void*>(&NoWait))) {
        std::fprintf(stderr, "monitor_shot: needs c350lcd.dll, the monitor and dlportio_real.dll beside it\n");
        return 1;
    }
    DRIVER_ENTRY(driver, LCD_SetIOPropertys)("378", 0, 0, 0, 0, 98, 67, 0, 0, 1, 0x80, 0, 0, 0);
    DRIVER_ENTRY(driver, LCD_Init)();
    const auto send = DRIVER_ENTRY(driver, LCD_SendToGfxMemory);
    static scene::FrameBuffer buffer;
    for (int step = 0; step < scene::Steps; ++step) {
        for (const scene::Update& u : scene::DrawStep(step, buffer)) send(buffer.data(), u.X1, u.Y1, u.X2, u.Y2, u.Flag);
    }

    // What the virtual panel shows after the same accesses, enlarged as the window does by default.
    const StandinLog log = Export<StandinLogFn>(real, "Standin_Log")();
    const Session session = RunSession({log.Records, log.Records + log.Count});
    const Image expected = Enlarge(session.Frames.back().Pixels, DefaultScale);
    for (int tries = 0; tries < 2400; ++tries, Sleep(50)) {
        HWND window = MonitorWindow();
        if (window == nullptr || !(ReadWindowPixels(window, expected.Width, expected.Height) == expected)) continue;
        const SIZE size = ClientSize(window);
        const std::string error = WritePng(argv[1], ReadWindowPixels(window, size.cx, size.cy));
        if (!error.empty()) std::fprintf(stderr, "monitor_shot: %s\n", error.c_str());
        FreeLibrary(driver);
        return error.empty() ? 0 : 1;
    }
    std::fprintf(stderr, "monitor_shot: the monitor's window never showed the last frame\n");
    return 1;
}
