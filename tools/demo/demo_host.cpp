// The demo host: drives the real c350lcd.dll as an LCD host application would.
//   demo_host.exe TRACE      the stand-in port library beside it records the session to TRACE
//                            for the virtual panel; the driver's waits are recorded, not waited
//   demo_host.exe --bridge   the bridge DLPORTIO.DLL beside it sends the session to the board
//                            (C350LCD_BRIDGE names its port); the driver waits for real
// DLL_GetInfo, LCD_SetIOPropertys, the first LCD_Init (with the start-up picture), a scene of
// some seconds drawn into the host's frame buffer and sent as whole and partial rectangles,
// LCD_CleanUp. The same session either way, so that the two can be compared.
#include <windows.h>

#include <io.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tools/demo/scene.hpp"
#include "tools/host/host_support.hpp"

namespace {

bool bridge = false;

// Each call is marked in the stand-in's trace with its ordinal, so the panel can name it.
void Mark(const char* entryPoint) {
    if (!bridge) Standin::Get().Record(AccessKind::Mark, OrdinalOf(entryPoint));
}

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

// The bridge's optional exports (tools/bridge/port_library.cpp).
using BridgeStateFn = int(__cdecl*)(char* buffer, int size);
using BridgeDrainFn = int(__cdecl*)(int timeoutMs);
using BridgeConnectFn = int(__cdecl*)(const void* inModule, uint32_t port, int timeoutMs);
constexpr int BoardAnswerMs = 5000;  // the board's answer to the hello, through Wine and the simulator

std::string BridgeState(HMODULE library) {
    const auto state = Export<BridgeStateFn>(library, "C350Bridge_State");
    if (state == nullptr) return "(no C350Bridge_State: not the bridge's DLPORTIO.DLL)";
    char line[1024];
    state(line, sizeof line);
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: demo_host TRACE | demo_host --bridge\n");
        return 2;
    }
    bridge = std::strcmp(argv[1], "--bridge") == 0;
    if (!bridge && !Standin::Get().TraceTo(argv[1])) {
        std::fprintf(stderr, "demo: cannot write the trace %s\n", argv[1]);
        return 1;
    }
    HMODULE driver = LoadLibraryA("c350lcd.dll");
    if (driver == nullptr || (!bridge && !RecordDriverWaits(driver))) {
        std::fprintf(stderr, "demo: cannot load c350lcd.dll beside the %s DLPORTIO.DLL\n", bridge ? "bridge" : "stand-in");
        return 1;
    }
    if (bridge) {
        // The whole session on the pins as the driver sends it: the board first (the bridge
        // lives with the driver).
        const auto connect = Export<BridgeConnectFn>(GetModuleHandleA("DLPORTIO.DLL"), "C350Bridge_Connect");
        if (connect == nullptr || !connect(reinterpret_cast<const void*>(GetProcAddress(driver, "LCD_Init")), 0x378,
                                           BoardAnswerMs)) {
            std::fprintf(stderr, "demo: no board has answered the bridge; the session goes on without it\n");
        }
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
    if (!bridge) {
        FreeLibrary(driver);
        Standin::Get().TraceTo(nullptr);  // completes the trace file
        return 0;
    }

    // The board takes the rest at the line's pace; then the bridge ends with the driver, and
    // lets its library go once it has closed the line.
    HMODULE library = GetModuleHandleA("DLPORTIO.DLL");
    const auto drain = Export<BridgeDrainFn>(library, "C350Bridge_Drain");
    const bool drained = drain && drain(120000) != 0;
    std::printf("bridge: %s\n", BridgeState(library).c_str());
    FreeLibrary(driver);
    for (int waited = 0; waited < 10000 && GetModuleHandleA("DLPORTIO.DLL") != nullptr; waited += 10) Sleep(10);
    if (GetModuleHandleA("DLPORTIO.DLL") != nullptr) {
        std::fprintf(stderr, "demo: the bridge did not end within 10 s of the driver's unload\n");
        return 1;
    }
    if (!drained) std::fprintf(stderr, "demo: the board did not take the whole session\n");
    return drained ? 0 : 3;
}
