// `make bench`, the monitor's part: what the monitor adds to each port access, with its window,
// its trace and its timestamps all on. The real driver sends full frames once through the
// monitor (DLPORTIO.DLL beside this program) to a "real" library that only counts (the stand-in
// as dlportio_real.dll), and once with its imports pointed straight at that library, in the
// same process; the difference per access is the monitor's cost. Also: what each candidate
// clock costs per reading. Figures on the wall with their spread, not judged: a busy machine (and
// qemu's emulator, where Wine's 32-bit side runs in one) moves them. live_bench holds the
// monitor's own code to a budget in instructions.
#include <windows.h>

#include <x86intrin.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/bench/bench_figures.hpp"
#include "tools/host/host_support.hpp"

namespace {

constexpr int Runs = 7;
constexpr int FramesPerRun = 5;

void WINAPI NoWait(DWORD) {}

template <typename Read>
double NsPerReading(Read read) {
    constexpr int Readings = 200'000;
    volatile uint64_t sink = 0;
    const double start = Seconds();
    for (int i = 0; i < Readings; ++i) sink = sink + read();
    return (Seconds() - start) / Readings * 1e9;
}

}  // namespace

int main() {
    // Where Wine runs inside an emulator, every instruction is the emulator's.
    const bool emulated = WineRunsEmulated();
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    const std::string traces = std::string(temp) + "c350lcd-monitor-bench";  // the trace's folder
    SetEnvironmentVariableA("C350LCD_TRACE", traces.c_str());
    SetEnvironmentVariableA("C350LCD_WINDOW", nullptr);  // the window on, as by default

    HMODULE real = LoadLibraryA("dlportio_real.dll");
    HMODULE driver = LoadLibraryA("c350lcd.dll");  // with the monitor as its DLPORTIO.DLL
    if (!real || !driver || GetProcAddress(GetModuleHandleA("DLPORTIO.DLL"), "Standin_Log")) {
        std::fprintf(stderr, "needs c350lcd.dll, the monitor as DLPORTIO.DLL and the stand-in as dlportio_real.dll\n");
        return 1;
    }
    using WritePort = void(__stdcall*)(uint32_t, uint8_t);
    using ReadPort = uint8_t(__stdcall*)(uint32_t);
    const auto realWrite = Export<WritePort>(real, "DlPortWritePortUchar");
    const auto realRead = Export<ReadPort>(real, "DlPortReadPortUchar");
    const auto monitorWrite = Export<WritePort>(GetModuleHandleA("DLPORTIO.DLL"), "DlPortWritePortUchar");
    const auto monitorRead = Export<ReadPort>(GetModuleHandleA("DLPORTIO.DLL"), "DlPortReadPortUchar");
    const auto countOnly = Export<StandinCountOnlyFn>(real, "Standin_CountOnly");
    const auto writeCount = Export<StandinCountFn>(real, "Standin_WriteCount");
    const auto sendFrame = DRIVER_ENTRY(driver, LCD_SendToGfxMemory);
    PatchImport(driver, "KERNEL32.dll", "Sleep", reinterpret_cast<const void*>(&NoWait));

    static uint8_t frame[98 * 67];
    for (uint32_t i = 0; i < sizeof frame; ++i) frame[i] = uint8_t(i * 37 + i / 98);
    DRIVER_ENTRY(driver, LCD_SetIOPropertys)("378", 0, 0, 0, 0, 98, 67, 0, 0, 0, 0, 0, 0, 0);
    countOnly(true);
    DRIVER_ENTRY(driver, LCD_Init)();  // the monitor starts: window, trace, clock
    const uint32_t before = writeCount();
    sendFrame(frame, 0, 0, 97, 66, 1);
    const uint32_t frameWrites = writeCount() - before;

    const auto point = [&](WritePort write, ReadPort read) {
        PatchImport(driver, "DLPORTIO.DLL", "DlPortWritePortUchar", reinterpret_cast<const void*>(write));
        PatchImport(driver, "DLPORTIO.DLL", "DlPortReadPortUchar", reinterpret_cast<const void*>(read));
    };
    std::vector<double> monitored, direct, costs;
    for (int run = 0; run < Runs; ++run) {
        for (const bool through : {true, false}) {
            point(through ? monitorWrite : realWrite, through ? monitorRead : realRead);
            const double start = Seconds();
            for (int f = 0; f < FramesPerRun; ++f) sendFrame(frame, 0, 0, 97, 66, 1);
            (through ? monitored : direct).push_back((Seconds() - start) / (double(frameWrites) * FramesPerRun));
        }
        costs.push_back(monitored.back() - direct.back());
    }
    point(monitorWrite, monitorRead);

    std::printf("the monitor in front of a counting port library, window, trace and timestamps on\n");
    std::printf("  port accesses per frame        %u\n", frameWrites);
    std::printf("  on the wall, %d runs (median, then min to max; figures, not judged):\n", Runs);
    PrintSpread("    per access through the monitor %.2f ns (%.2f to %.2f)\n", monitored, 1e9);
    PrintSpread("    per access straight to it      %.2f ns (%.2f to %.2f)\n", direct, 1e9);
    PrintSpread("    the monitor's cost per access  %.2f ns (%.2f to %.2f)\n", costs, 1e9);
    std::printf("  a clock reading: time-stamp counter %.2f ns, performance counter %.2f ns\n",
                NsPerReading([] { return __rdtsc(); }), NsPerReading([] {
                    LARGE_INTEGER now;
                    QueryPerformanceCounter(&now);
                    return static_cast<uint64_t>(now.QuadPart);
                }));
    // The monitor goes once its window has seen the driver go; then its trace can be removed.
    FreeLibrary(driver);
    for (int tries = 0; GetModuleHandleA("DLPORTIO.DLL") && tries < 2000; ++tries) Sleep(10);
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((traces + "\\c350lcd-*.trace").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do DeleteFileA((traces + "\\" + found.cFileName).c_str());
        while (FindNextFileA(search, &found));
        FindClose(search);
    }
    RemoveDirectoryA(traces.c_str());
    if (emulated) {
        std::printf("  (Wine runs inside qemu's emulator here: these are the emulator's figures, not the monitor's)\n");
    }
    return 0;
}
