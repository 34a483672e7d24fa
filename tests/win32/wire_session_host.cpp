// A host session on the real c350lcd.dll for the logic-analyzer check (check_wire_with_sigrok.sh):
// the settings a real machine may have that the demo does not use, recorded by the stand-in
// port library.
//   wire_session_host.exe TRACE
// Port 278, delay count 1, upper lines on, contrast on; the first LCD_Init with the start-up
// picture; the demo scene's first steps as whole and partial rectangles; a contrast change
// while running; LCD_CleanUp, a second power-up and shut-down. The driver's waits are
// recorded, not waited.
#include <windows.h>

#include <cstdio>

#include "tools/demo/scene.hpp"
#include "tools/host/host_support.hpp"

namespace {

void Mark(const char* entryPoint) { Standin::Get().Record(AccessKind::Mark, OrdinalOf(entryPoint)); }

constexpr int SceneSteps = 2;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: wire_session_host TRACE\n");
        return 2;
    }
    Standin& standin = Standin::Get();
    if (!standin.TraceTo(argv[1])) {
        std::fprintf(stderr, "wire_session_host: cannot write the trace %s\n", argv[1]);
        return 1;
    }
    HMODULE driver = LoadLibraryA("c350lcd.dll");
    if (driver == nullptr || !RecordDriverWaits(driver)) {
        std::fprintf(stderr, "wire_session_host: cannot load c350lcd.dll beside the stand-in DLPORTIO.DLL\n");
        return 1;
    }
    const auto settings = DRIVER_ENTRY(driver, LCD_SetIOPropertys);
    const auto init = DRIVER_ENTRY(driver, LCD_Init);
    const auto send = DRIVER_ENTRY(driver, LCD_SendToGfxMemory);
    const auto cleanUp = DRIVER_ENTRY(driver, LCD_CleanUp);

    Mark("LCD_SetIOPropertys");  // port 278, delay 1, 98 x 67, upper lines on, contrast 0xC8
    settings("278", 0, 1, 0, 0, 98, 67, 1, 0, 1, 0xC8, 0, 0, 0);
    Mark("LCD_Init");
    init();

    static scene::FrameBuffer buffer;
    for (int step = 0; step < SceneSteps; ++step) {
        for (const scene::Update& u : scene::DrawStep(step, buffer)) {
            Mark("LCD_SendToGfxMemory");
            send(buffer.data(), u.X1, u.Y1, u.X2, u.Y2, u.Flag);
        }
    }
    Mark("LCD_SetIOPropertys");  // contrast changed while the display runs
    settings("278", 0, 1, 0, 0, 98, 67, 1, 0, 1, 0x40, 0, 0, 0);
    Mark("LCD_SendToGfxMemory");  // a rectangle reaching beyond the panel, clipped
    send(buffer.data(), 90, 60, 200, 100, 0);

    Mark("LCD_CleanUp");
    cleanUp();
    Mark("LCD_Init");  // a second power-up: the reset pulse again, no start-up picture
    init();
    Mark("LCD_SendToGfxMemory");
    send(buffer.data(), 10, 5, 30, 20, 0);
    Mark("LCD_CleanUp");
    cleanUp();

    FreeLibrary(driver);
    standin.TraceTo(nullptr);  // completes the trace file
    return 0;
}
