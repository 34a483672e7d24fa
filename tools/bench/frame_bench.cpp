// `make bench`: what one full 98 x 67 frame costs the real DLL under Wine, with a port
// library that only counts.
//   - port writes per pixel byte: the wire protocol's floor is 17 (framing + 16 clock writes),
//     a count, and so judged;
//   - the driver's own time per port write against a baseline loop in this process that calls
//     the same port function directly as many times: figures with their spread, not judged, since
//     a busy machine moves them (driver_count_bench holds the driver to a budget in instructions);
//   - the frame's link time modeled at 1 us per port access, and the frames per second.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "tools/bench/bench_figures.hpp"
#include "tools/host/host_support.hpp"

namespace {

constexpr int Runs = 9;
constexpr int FramesPerRun = 20;
constexpr uint32_t PixelBytes = 98 * 67;

}  // namespace

int main() {
    Standin& standin = Standin::Get();
    HMODULE driver = LoadLibraryA("c350lcd.dll");
    if (!driver || !RecordDriverWaits(driver)) {  // nothing is recorded while only counting
        std::fprintf(stderr, "cannot load c350lcd.dll beside the stand-in DLPORTIO.DLL\n");
        return 1;
    }
    using WritePort = void(__stdcall*)(uint32_t, uint8_t);
    const auto setIOPropertys = DRIVER_ENTRY(driver, LCD_SetIOPropertys);
    const auto sendFrame = DRIVER_ENTRY(driver, LCD_SendToGfxMemory);
    const auto writePort = Export<WritePort>(standin.Module, "DlPortWritePortUchar");

    static uint8_t frame[PixelBytes];
    for (uint32_t i = 0; i < PixelBytes; ++i) frame[i] = uint8_t(i * 37 + i / 98);
    setIOPropertys("378", 0, 0, 0, 0, 98, 67, 0, 0, 0, 0, 0, 0, 0);  // IoDelay 0
    standin.Reset();
    standin.CountOnly(true);

    // One frame, counted.
    sendFrame(frame, 0, 0, 97, 66, 1);
    const uint32_t frameWrites = standin.WriteCount();
    const uint32_t setUpBytes = 8;  // A6, 15 + 2, 75 + 2, 5C
    const double writesPerPixel = double(frameWrites - setUpBytes * 17) / PixelBytes;

    // Time per write: the driver's full frames against the same number of direct calls.
    std::vector<double> driverTimes, baselineTimes;
    for (int run = 0; run < Runs; ++run) {
        double start = Seconds();
        for (int f = 0; f < FramesPerRun; ++f) sendFrame(frame, 0, 0, 97, 66, 1);
        driverTimes.push_back((Seconds() - start) / (double(frameWrites) * FramesPerRun));

        start = Seconds();
        for (int f = 0; f < FramesPerRun; ++f) {
            for (uint32_t w = 0; w < frameWrites; ++w) writePort(0x37A, uint8_t(w & 3));
        }
        baselineTimes.push_back((Seconds() - start) / (double(frameWrites) * FramesPerRun));
    }
    std::vector<double> ratios;
    for (int run = 0; run < Runs; ++run) ratios.push_back(driverTimes[run] / baselineTimes[run]);
    const double linkSeconds = frameWrites * 1e-6;  // IoDelay 0: writes are every access

    std::printf("full frame 98 x 67 at IoDelay 0, counting port library\n");
    std::printf("  port writes per frame          %u\n", frameWrites);
    std::printf("  port writes per pixel byte     %.2f   (floor of the wire protocol: 17)\n", writesPerPixel);
    std::printf("  on the wall, %d runs (median, then min to max; figures, not judged):\n", Runs);
    PrintSpread("    driver time per port write   %.2f ns (%.2f to %.2f)\n", driverTimes, 1e9);
    PrintSpread("    baseline time per port write %.2f ns (%.2f to %.2f; direct calls, same function)\n",
                baselineTimes, 1e9);
    PrintSpread("    driver / baseline            %.2fx (%.2f to %.2f)\n", ratios, 1);
    std::printf("  link time at 1 us per access   %.1f ms per frame = %.2f frames per second\n",
                linkSeconds * 1e3, 1.0 / linkSeconds);
    FreeLibrary(driver);
    const bool ok = writesPerPixel == 17.0;
    if (!ok) std::printf("OVER BUDGET\n");
    return ok ? 0 : 1;
}
