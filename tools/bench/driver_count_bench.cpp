// `make bench`: the driver's own cost per port write, counted in instructions. The driver's
// portable core (the same sources as c350lcd.dll, optimised, built natively) sends full 98 x 67
// frames to a port that only counts (counting_port.cpp). It runs itself under valgrind's
// callgrind for 2 and for 6 frames; the difference in instructions, divided by the difference
// in port writes, is what one port write costs: the driver's work for it plus the call to the
// port. The same count for a bare loop that calls the port as many times gives the call's own
// part; the rest is the driver's, and that is held to the budget. A count does not move when
// the machine is busy, as the wall-clock ratio under Wine (frame_bench) does.
//   driver_count_bench                 counts and judges (needs valgrind)
//   driver_count_bench frames|bare N   the work counted: N frames, or N frames' port calls
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host_interface/entry_points.hpp"
#include "platform/platform.hpp"
#include "tools/bench/counting_port.hpp"
#include "tools/bench/instruction_count.hpp"

namespace {

// Measured: 5.78 instructions of the driver's own per port write (clang 14, x86-64; the bare
// loop's call is 9). The budget leaves a fifth for a compiler's whims and catches two more
// instructions a bit (a bit is two port writes).
constexpr double BudgetPerWrite = 7;
constexpr uint32_t PixelBytes = 98 * 67;
constexpr uint64_t FewFrames = 2, ManyFrames = 6;

uint8_t frame[PixelBytes];

// Sets the driver up and sends one frame; returns its port writes.
uint64_t FirstFrame() {
    for (uint32_t i = 0; i < PixelBytes; ++i) frame[i] = static_cast<uint8_t>(i * 37 + i / 98);
    LCD_SetIOPropertys("378", 0, 0, 0, 0, 98, 67, 0, 0, 0, 0, 0, 0, 0);  // IoDelay 0
    const uint64_t before = counting_port::Writes();
    LCD_SendToGfxMemory(frame, 0, 0, 97, 66, 1);
    return counting_port::Writes() - before;
}

// The work that is counted. The first frame is in both sizes' counts and so in neither's difference.
int Work(const std::string& mode, uint64_t frames) {
    const uint64_t frameWrites = FirstFrame();
    if (mode == "frames") {
        for (uint64_t f = 0; f < frames; ++f) LCD_SendToGfxMemory(frame, 0, 0, 97, 66, 1);
    } else if (mode == "bare") {
        for (uint64_t w = 0; w < frames * frameWrites; ++w) platform::WritePort(0x37A, static_cast<uint8_t>(w & 3));
    } else {
        return 2;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3) return Work(argv[1], std::strtoull(argv[2], nullptr, 10));
    const uint64_t frameWrites = FirstFrame();
    const uint32_t setUpBytes = 8;  // A6, 15 + 2, 75 + 2, 5C
    const double writesPerPixel = static_cast<double>(frameWrites - setUpBytes * 17) / PixelBytes;
    const auto through = InstructionsPerUnit(argv[0], "frames", FewFrames, ManyFrames, static_cast<double>(frameWrites));
    const auto bare = InstructionsPerUnit(argv[0], "bare", FewFrames, ManyFrames, static_cast<double>(frameWrites));
    if (!through || !bare) {
        std::fprintf(stderr, "driver_count_bench: no instruction count (valgrind's callgrind, from scripts/bootstrap)\n");
        return 1;
    }
    const double own = *through - *bare;
    std::printf("the driver's instructions per port write: its portable core built natively (optimised, x86-64), full\n"
                "frames of 98 x 67 to a port that only counts; counted by valgrind's callgrind as the difference\n"
                "between %llu and %llu frames\n",
                static_cast<unsigned long long>(FewFrames), static_cast<unsigned long long>(ManyFrames));
    std::printf("  port writes per frame          %llu\n", static_cast<unsigned long long>(frameWrites));
    std::printf("  port writes per pixel byte     %.2f   (floor of the wire protocol: 17)\n", writesPerPixel);
    std::printf("  per port write through the driver  %.2f instructions\n", *through);
    std::printf("  per port write from a bare loop    %.2f instructions (the call to the port and the loop)\n", *bare);
    std::printf("  the driver's own per port write    %.2f instructions (budget %.0f)\n", own, BudgetPerWrite);
    const bool ok = writesPerPixel == 17.0 && own <= BudgetPerWrite;
    if (!ok) std::printf("OVER BUDGET\n");
    return ok ? 0 : 1;
}
