// The LCD Smartie session of `make demo` and of the tests behind the monitor and the bridge: the
// plugin loaded and called as LCD Smartie does (smartie_host.hpp) on a 16 x 8 screen with LCD
// Smartie's own custom characters: a clock ticking, bars as its $Bar makes them (255 for a full
// cell, its custom characters for thirds), a line of UTF-8 text, a scrolling line. Each changed
// line is written as LCD Smartie writes it, and the plugin's thread is let finish before the
// next (SmartieHost::Settle), so that every way of running it gives the same bytes.
//   smartie_demo_host.exe TRACE    the stand-in DLPORTIO.DLL beside it records the session to
//                                  TRACE; the plugin's waits are recorded, not waited
//   smartie_demo_host.exe --live   whatever DLPORTIO.DLL is beside it (the monitor) takes it
//   smartie_demo_host.exe --bridge the bridge DLPORTIO.DLL beside it sends it to the board
//                                  (C350LCD_BRIDGE, or bridge= in the parameters, names its port)
// A second argument is added to the startup parameters.
// The same session every way, so that the ways can be compared. The last screen's lines are
// printed, one a line.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tools/host/host_support.hpp"
#include "tools/smartie/smartie_host.hpp"

namespace {

using smartie::SmartieHost;

enum class Port { Standin, Live, Bridge } port;

// The bridge's optional exports (tools/bridge/port_library.cpp).
using BridgeStateFn = int(__cdecl*)(char* buffer, int size);
using BridgeDrainFn = int(__cdecl*)(int timeoutMs);
using BridgeConnectFn = int(__cdecl*)(const void* inModule, uint32_t port, int timeoutMs);
constexpr int BoardAnswerMs = 20000;  // the board's answer to the hello, through Wine and the simulator (on a loaded machine too)

void Loaded(HMODULE plugin) {
    if (port == Port::Standin && !RecordDriverWaits(plugin)) std::fprintf(stderr, "smartie demo: cannot record the waits\n");
    if (port != Port::Bridge) return;
    // The whole session on the pins as the plugin sends it: the board first (the bridge lives
    // with the module that makes the accesses, here the plugin).
    const auto connect = Export<BridgeConnectFn>(GetModuleHandleA("DLPORTIO.DLL"), "C350Bridge_Connect");
    if (connect == nullptr ||
        !connect(reinterpret_cast<const void*>(GetProcAddress(plugin, "DISPLAYDLL_Init")), 0x378, BoardAnswerMs)) {
        std::fprintf(stderr, "smartie demo: no board has answered the bridge; the session goes on without it\n");
    }
}

std::string Bar(int percent, int cells) { return smartie::SmartieBar(percent, 100, cells); }

std::string Padded(std::string text) {
    text.resize(16, ' ');
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: smartie_demo_host TRACE | --live | --bridge [PARAMETERS]\n");
        return 2;
    }
    port = std::strcmp(argv[1], "--bridge") == 0 ? Port::Bridge : std::strcmp(argv[1], "--live") == 0 ? Port::Live : Port::Standin;
    if (port == Port::Standin && !Standin::Get().TraceTo(argv[1])) {
        std::fprintf(stderr, "smartie demo: cannot write the trace %s\n", argv[1]);
        return 1;
    }
    std::string screen[8];
    bool drained = false;
    char state[1024] = "(not the bridge's DLPORTIO.DLL)";
    {
        const std::string parameters =
            // No refresh: its whole picture would come at a moment that depends on each way's pace.
            std::string("fg=FFFFFF bg=000080 line1=FFFF00 line3=00FF00 line8=FF8000 refresh=0 ") + (argc == 3 ? argv[2] : "");
        SmartieHost host(Loaded, 16, 8, parameters.c_str());
        if (!host.Ok()) {
            std::fprintf(stderr, "smartie demo: %s\n", host.InitText().c_str());
        host.Settle();  // the empty grid first, whatever each way's pace
            return 1;
        }
        std::fprintf(stderr, "smartie demo: %s\n", host.InitText().c_str());
        host.Settle();  // the empty grid first, whatever each way's pace
        // LCD Smartie's own four (UMain.pas, InitLCD): its degree sign, the full block, a bar's
        // one and two thirds.
        host.CustomChar(1, {12, 18, 18, 12, 0, 0, 0, 0});
        host.CustomChar(2, {31, 31, 31, 31, 31, 31, 31, 31});
        host.CustomChar(3, {16, 16, 16, 16, 16, 16, 31, 16});
        host.CustomChar(4, {28, 28, 28, 28, 28, 28, 31, 28});
        host.Settle();
        const std::string ticker = "   LCD Smartie on a Motorola C350 colour LCD   ";
        const int cpu[] = {12, 35, 64, 88, 71, 40, 23, 57};
        // LCD Smartie writes a line only when its text changed, as here.
        const auto show = [&](int line, const std::string& text) {
            if (screen[line - 1] == text) return;
            screen[line - 1] = text;
            host.WriteLine(static_cast<uint8_t>(line), text);
            host.Settle();
        };
        for (int second = 0; second < 8; ++second) {
            char clock[17];
            std::snprintf(clock, sizeof clock, "    12:34:%02d", 50 + second);
            show(1, Padded("LCD Smartie 5.6"));
            show(2, Padded(clock));
            show(3, Padded("CPU" + Bar(cpu[second], 9) + std::to_string(cpu[second]) + "%"));
            show(4, ticker.substr(static_cast<std::size_t>(second), 16));
            show(5, Padded("RAM  3.1/8.0 GB"));
            show(6, Padded("GPU  54\xB0" "C " + Bar(cpu[7 - second], 6)));
            // UTF-8 (its ° as LCD Smartie's 176), padded by bytes as LCD Smartie pads: 12
            // characters in 16 bytes, the arrow's 86 replaced by its loader with a custom code.
            show(7, Padded("K\xC3\xB6ln 21\xB0" "C \xC3\xA4\xE2\x86\x92"));
            show(8, Padded("mail: 3 new"));
            if (port != Port::Standin) Sleep(200);  // a person's look at each second
        }
        host.Done();
        if (port == Port::Bridge) {
            // The board takes the rest at the line's pace, before the plugin (and with it the
            // bridge's session) goes.
            HMODULE library = GetModuleHandleA("DLPORTIO.DLL");
            const auto drain = Export<BridgeDrainFn>(library, "C350Bridge_Drain");
            drained = drain && drain(120000) != 0;
            if (const auto stateLine = Export<BridgeStateFn>(library, "C350Bridge_State")) stateLine(state, sizeof state);
        }
    }
    for (const std::string& line : screen) std::printf("%s\n", line.c_str());
    if (port == Port::Standin) {
        Standin::Get().TraceTo(nullptr);  // completes the trace file
        return 0;
    }
    if (port == Port::Live) return 0;
    std::printf("bridge: %s\n", state);
    for (int waited = 0; waited < 10000 && GetModuleHandleA("DLPORTIO.DLL") != nullptr; waited += 10) Sleep(10);
    if (GetModuleHandleA("DLPORTIO.DLL") != nullptr) {
        std::fprintf(stderr, "smartie demo: the bridge did not end within 10 s of the plugin's unload\n");
        return 1;
    }
    if (!drained) std::fprintf(stderr, "smartie demo: the board did not take the whole session\n");
    return drained ? 0 : 3;
}
