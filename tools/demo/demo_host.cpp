// The demo host: drives the real c350lcd.dll as an LCD host application would, with the
// stand-in port library recording the session to a trace file for the virtual panel.
//   demo_host.exe TRACE
// DLL_GetInfo, LCD_SetIOPropertys, the first LCD_Init (with the start-up picture), a scene of
// some seconds drawn into the host's frame buffer and sent as whole and partial rectangles,
// LCD_CleanUp. The driver's waits are recorded in the trace, not waited.
#include <windows.h>

#include <io.h>

#include <cstdio>

#include "tools/demo/scene.hpp"
#include "tools/host/host_support.hpp"

namespace {

// Each call is marked in the trace with its ordinal, so the panel can name it.
void Mark(const char* entryPoint) { Standin::Get().Record(AccessKind::Mark, OrdinalOf(entryPoint)); }

// On a terminal a bar redrawn in place; elsewhere (a log) one line per step, as build tools do.
void Progress(const char* what, int done, int total) {
    static const bool terminal = _isatty(_fileno(stderr)) != 0;
    if (!terminal) {
        std::fprintf(stderr, "demo: %-24s %3d%%\n", what, done * 100 / total);
        return;
    }
    std::fprintf(stderr, "\rdemo: %-24s [%-26.*s] %3d%%%s", what, done * 26 / total,
                 "##########################", done * 100 / total, done == total ? "\n" : "");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: demo_host TRACE\n");
        return 2;
    }
    Standin& standin = Standin::Get();
    if (!standin.TraceTo(argv[1])) {
        std::fprintf(stderr, "demo: cannot write the trace %s\n", argv[1]);
        return 1;
    }
    HMODULE driver = LoadLibraryA("c350lcd.dll");
    if (driver == nullptr || !RecordDriverWaits(driver)) {
        std::fprintf(stderr, "demo: cannot load c350lcd.dll beside the stand-in DLPORTIO.DLL\n");
        return 1;
    }
    const int total = scene::Steps + 3;
    Progress("DLL_GetInfo", 0, total);
    uint8_t info[264];
    Mark("DLL_GetInfo");
    DRIVER_ENTRY(driver, DLL_GetInfo)(info);

    Progress("LCD_SetIOPropertys", 1, total);
    Mark("LCD_SetIOPropertys");  // port 378, no delay, 98 x 67, upper lines low, contrast 0x80
    DRIVER_ENTRY(driver, LCD_SetIOPropertys)("378", 0, 0, 0, 0, 98, 67, 0, 0, 1, 0x80, 0, 0, 0);

    Progress("LCD_Init", 2, total);
    Mark("LCD_Init");
    DRIVER_ENTRY(driver, LCD_Init)();

    const auto send = DRIVER_ENTRY(driver, LCD_SendToGfxMemory);
    static scene::FrameBuffer buffer;
    for (int step = 0; step < scene::Steps; ++step) {
        Progress("LCD_SendToGfxMemory", 3 + step, total);
        for (const scene::Update& u : scene::DrawStep(step, buffer)) {
            Mark("LCD_SendToGfxMemory");
            send(buffer.data(), u.X1, u.Y1, u.X2, u.Y2, u.Flag);
        }
    }

    Mark("LCD_CleanUp");
    DRIVER_ENTRY(driver, LCD_CleanUp)();
    Progress("done", total, total);
    std::printf("%s\n", reinterpret_cast<const char*>(info));
    FreeLibrary(driver);
    standin.TraceTo(nullptr);  // completes the trace file
    return 0;
}
