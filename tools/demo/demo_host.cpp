// The demo host: drives the real c350lcd.dll as an LCD host application would.
//   demo_host.exe TRACE      the stand-in port library beside it records the session to TRACE
//                            for the virtual panel; the driver's waits are recorded, not waited
//   demo_host.exe --bridge   the bridge DLPORTIO.DLL beside it sends the session to the board
//                            (C350LCD_BRIDGE names its port); the driver waits for real
//   demo_host.exe --bridge --exit-at-once   the same, ending the moment LCD_CleanUp returns, as
//                            most programs do when they close: no drain, no wait for the bridge
//   demo_host.exe --bridge --frames N   after LCD_Init, N whole frames back to back; says the
//                            longest call and the bridge's figures (make bench)
// DLL_GetInfo, LCD_SetIOPropertys, the first LCD_Init (with the start-up picture), a scene of
// some seconds drawn into the host's frame buffer and sent as whole and partial rectangles,
// LCD_CleanUp. The same session either way, so that the two can be compared.
#include <windows.h>

#include <io.h>

#include <cstdio>
#include <cstdlib>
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

// Whole frames back to back, each call timed: the longest against the line time of a frame.
void WholeFrames(HMODULE driver, int frames) {
    const auto send = DRIVER_ENTRY(driver, LCD_SendToGfxMemory);
    static scene::FrameBuffer buffer;
    LARGE_INTEGER frequency, before, after;
    QueryPerformanceFrequency(&frequency);
    double longest = 0, total = 0;
    for (int i = 0; i < frames; ++i) {
        for (std::size_t p = 0; p < buffer.size(); ++p) buffer[p] = static_cast<uint8_t>(p * 7 + i * 31);
        QueryPerformanceCounter(&before);
        send(buffer.data(), 0, 0, 97, 66, 1);
        QueryPerformanceCounter(&after);
        const double ms = static_cast<double>(after.QuadPart - before.QuadPart) * 1e3 / static_cast<double>(frequency.QuadPart);
        longest = ms > longest ? ms : longest;
        total += ms;
    }
    std::printf("frames: %d whole frames back to back: %.1f ms a call on average, the longest %.1f ms\n", frames,
                total / frames, longest);
}

bool ExitAtOnce(int argc, char** argv) { return argc == 3 && std::strcmp(argv[2], "--exit-at-once") == 0; }
int FramesAsked(int argc, char** argv) { return argc == 4 && std::strcmp(argv[2], "--frames") == 0 ? std::atoi(argv[3]) : 0; }

}  // namespace

int main(int argc, char** argv) {
    const bool exitAtOnce = ExitAtOnce(argc, argv);
    const int frames = FramesAsked(argc, argv);
    if (argc < 2 || (argc > 2 && std::strcmp(argv[1], "--bridge") != 0) || (argc == 3 && !exitAtOnce) ||
        (argc == 4 && frames <= 0) || argc > 4) {
        std::fprintf(stderr, "usage: demo_host TRACE | demo_host --bridge [--exit-at-once | --frames N]\n");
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

    if (frames > 0) WholeFrames(driver, frames);
    const auto send = DRIVER_ENTRY(driver, LCD_SendToGfxMemory);
    static scene::FrameBuffer buffer;
    for (int step = 0; step < scene::Steps && frames == 0; ++step) {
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

    HMODULE library = GetModuleHandleA("DLPORTIO.DLL");
    if (exitAtOnce) {
        // As a program that closes: the driver unloaded, the process gone. Whatever the bridge
        // has not passed on by now is lost with its threads.
        std::printf("bridge: %s\n", BridgeState(library).c_str());
        FreeLibrary(driver);
        ExitProcess(0);
    }
    // The board takes the rest at the line's pace; then the bridge ends with the driver, and
    // lets its library go once it has closed the line.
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
