// `make bench`, natively: the monitor's work per port access on this processor, without an
// emulator in between. The monitor's own code (AccessLedger, the mapped trace writer with its
// size cap, the live panel) in the monitor's order, with this system's counterparts of its
// system calls: a mutex for the critical section, the thread's id, a clock reading, memory for
// the trace file's view; around the call to a port library that only counts, against the same
// calls straight to that library. The access stream is the driver's: a power-up and full frames
// of 98 x 67 pixels.
//
// The budget is in instructions: the program runs itself under valgrind's callgrind for one and
// for three passes over a power-up and a frame, with a clock that only counts, and the
// difference per access, less the same for the direct calls, is the monitor's count. The
// wall-clock figures (a time-stamp counter, and a clock of 1 us a reading read at every access
// or once a byte) are printed with their spread and not judged: a busy machine moves them.
//   live_bench                               figures and counts; judges the counts (needs valgrind)
//   live_bench every|byte|direct PASSES      the counted work
#include <pthread.h>
#include <x86intrin.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "tests/memory_trace_file.hpp"
#include "tests/test_stream.hpp"
#include "tools/bench/bench_figures.hpp"
#include "tools/bench/instruction_count.hpp"
#include "tools/monitor/access_ledger.hpp"
#include "tools/monitor/access_stamps.hpp"
#include "tools/monitor/live_panel.hpp"
#include "tools/monitor/monitor_settings.hpp"

namespace {

constexpr int Runs = 9;
// Measured (clang 14, x86-64, glibc 2.36's mutex): 462 instructions an access with the clock read
// at every access, 380 with it read once a byte; about a tenth of them zero the in-memory trace
// file as it grows, which the system does for a mapped file. The budgets leave a fifth for a
// compiler's whims and catch a second pass over the access or a new step in its path.
constexpr double BudgetEveryAccess = 550, BudgetOncePerByte = 460;
constexpr uint64_t FewPasses = 1, ManyPasses = 3;

uint64_t writes = 0;
__attribute__((noinline)) void CountingPort(uint32_t port, uint8_t value) {
    writes += port + value;
    asm volatile("" ::: "memory");
}

std::vector<PortAccess> DriverAccesses(int frames) {
    TestStream stream;
    stream.PowerUp();
    for (int frame = 0; frame < frames; ++frame) {
        stream.Window(0xA6, 3, 100, 0, 66);
        for (int i = 0; i < GlassWidth * GlassHeight; ++i) stream.D({static_cast<uint8_t>(i * 37 + frame)});
    }
    std::vector<PortAccess> accesses;
    for (const PortAccess& a : stream.Accesses()) {
        if (a.Kind == AccessKind::Write || a.Kind == AccessKind::Read) accesses.push_back(a);
    }
    return accesses;
}

// The monitor around each access, `passes` times over `accesses`, with a clock `now` whose
// reading takes `readingSeconds` (AccessStamps decides when it is read). False if the monitor
// lost an access.
template <typename Now>
bool Monitored(const std::vector<PortAccess>& accesses, int passes, Now now, double readingSeconds) {
    LivePanel live(3'000'000'000);
    MemoryFile file;  // its first chunk is mapped, and so touched, when the trace is opened
    MappedTraceWriter trace;
    if (!trace.Open(InMemory(file, 65536), TraceHeader{3'000'000'000, 0, "live_bench"}, DefaultTraceCapMB << 20)) {
        return false;
    }
    AccessLedger ledger(live, trace);
    AccessStamps stamps(readingSeconds);
    std::mutex lock;
    for (int pass = 0; pass < passes; ++pass) {
        for (const PortAccess& a : accesses) {
            int slot;
            {
                const std::lock_guard<std::mutex> held(lock);
                uint64_t ticks = 0;
                const PortAccess stamped = stamps.Stamp(a.Kind, a.Port, a.Value, now, ticks);
                slot = ledger.Begin(static_cast<uint32_t>(pthread_self()), stamped, ticks);
            }
            CountingPort(a.Port, a.Value);
            ledger.End(slot);
        }
    }
    ledger.ReportFinishedAccesses();
    const std::size_t total = accesses.size() * static_cast<std::size_t>(passes);
    return ledger.Changes() == total && trace.Records() == total;
}

void Direct(const std::vector<PortAccess>& accesses, int passes) {
    for (int pass = 0; pass < passes; ++pass) {
        for (const PortAccess& a : accesses) CountingPort(a.Port, a.Value);
    }
}

// The counted work: a power-up and a frame, `passes` times, through the monitor or straight to
// the port. The clock counts 100 ns (300 ticks at 3 GHz) a reading, the same in every run.
int Work(const std::string& mode, int passes) {
    const std::vector<PortAccess> accesses = DriverAccesses(1);
    uint64_t ticks = 0;
    const auto counter = [&ticks] { return ticks += 300; };
    if (mode == "direct") {
        Direct(accesses, passes);
        return 0;
    }
    if (mode != "every" && mode != "byte") return 2;
    return Monitored(accesses, passes, counter, mode == "every" ? 0 : 1e-6) ? 0 : 1;
}

// The monitor's cost per access in seconds, run by run, with a clock whose reading takes
// `readingSeconds`, against the same calls straight to the port library.
template <typename Now>
std::vector<double> WallCost(const std::vector<PortAccess>& accesses, Now now, double readingSeconds) {
    std::vector<double> costs;
    for (int run = 0; run < Runs; ++run) {
        double start = Seconds();
        if (!Monitored(accesses, 1, now, readingSeconds)) return {};
        const double monitored = Seconds() - start;
        start = Seconds();
        Direct(accesses, 1);
        costs.push_back((monitored - (Seconds() - start)) / static_cast<double>(accesses.size()));
    }
    return costs;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3) return Work(argv[1], std::atoi(argv[2]));

    const std::vector<PortAccess> accesses = DriverAccesses(3);
    const auto fast = WallCost(accesses, [] { return __rdtsc(); }, 0);
    // A stand-in for the performance counter on an ACPI timer: 1 us a reading.
    const double calibrated = Seconds();
    const uint64_t tscStart = __rdtsc();
    while (Seconds() - calibrated < 0.05) {
    }
    const uint64_t tscPerUs = (__rdtsc() - tscStart) / 50'000;
    const auto slowClock = [tscPerUs] {
        const uint64_t until = __rdtsc() + tscPerUs;
        uint64_t now = __rdtsc();
        while (now < until) now = __rdtsc();
        return now;
    };
    const auto slowEvery = WallCost(accesses, slowClock, 0);     // read at every access, as before
    const auto slowOnce = WallCost(accesses, slowClock, 1e-6);   // as AccessStamps reads such a clock
    if (fast.empty() || slowEvery.empty() || slowOnce.empty()) return 2;

    const double steps = static_cast<double>(DriverAccesses(1).size());
    const auto direct = InstructionsPerUnit(argv[0], "direct", FewPasses, ManyPasses, steps);
    const auto every = InstructionsPerUnit(argv[0], "every", FewPasses, ManyPasses, steps);
    const auto once = InstructionsPerUnit(argv[0], "byte", FewPasses, ManyPasses, steps);
    if (!direct || !every || !once) {
        std::fprintf(stderr, "live_bench: no instruction count (valgrind's callgrind, from scripts/bootstrap)\n");
        return 1;
    }
    std::printf("the monitor's work per port access, natively on this processor (no emulator)\n");
    std::printf("  counted by valgrind's callgrind (the difference between %llu and %llu passes over a power-up and a\n"
                "  frame, %.0f accesses a pass; the clock's reading counted as a call that only counts):\n",
                static_cast<unsigned long long>(FewPasses), static_cast<unsigned long long>(ManyPasses), steps);
    std::printf("    the clock read at every access  %.1f instructions an access (budget %.0f)\n", *every - *direct,
                BudgetEveryAccess);
    std::printf("    the clock read once a byte      %.1f instructions an access (budget %.0f)\n", *once - *direct,
                BudgetOncePerByte);
    std::printf("  on the wall, %d runs of %zu accesses (a power-up and three full frames), the monitor's cost: median,\n"
                "  then min to max (figures, not judged):\n",
                Runs, accesses.size());
    PrintSpread("    time-stamp counter              %.1f ns an access (%.1f to %.1f)\n", fast, 1e9);
    PrintSpread("    1 us clock read at every access %.1f ns an access (%.1f to %.1f)\n",
                slowEvery, 1e9);
    PrintSpread("    1 us clock read once a byte     %.1f ns an access (%.1f to %.1f)\n",
                slowOnce, 1e9);
    const bool within = *every - *direct <= BudgetEveryAccess && *once - *direct <= BudgetOncePerByte;
    if (!within) std::printf("OVER BUDGET\n");
    return within ? 0 : 1;
}
