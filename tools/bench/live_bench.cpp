// `make bench`, natively: the monitor's work per port access on this processor, without an
// emulator in between. The monitor's own code (AccessLedger, the mapped trace writer with its
// size cap, the live panel) in the monitor's order, with this system's counterparts of its
// system calls: a mutex for the critical section, the thread's id, a time-stamp counter
// reading, memory for the trace file's view; around the call to a port library that only
// counts, against the same calls straight to that library. The access stream is the driver's:
// a power-up and full frames of 98 x 67 pixels. Median of several runs.
#include <pthread.h>
#include <x86intrin.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

#include "tests/memory_trace_file.hpp"
#include "tests/test_stream.hpp"
#include "tools/bench/bench_figures.hpp"
#include "tools/monitor/access_ledger.hpp"
#include "tools/monitor/access_stamps.hpp"
#include "tools/monitor/live_panel.hpp"
#include "tools/monitor/monitor_settings.hpp"

namespace {

constexpr int Runs = 9;
constexpr double BudgetNs = 50;
constexpr double SlowClockBudgetNs = 100;

uint64_t writes = 0;
__attribute__((noinline)) void CountingPort(uint32_t port, uint8_t value) {
    writes += port + value;
    asm volatile("" ::: "memory");
}

}  // namespace

int main() {
    TestStream stream;
    stream.PowerUp();
    for (int frame = 0; frame < 3; ++frame) {
        stream.Window(0xA6, 3, 100, 0, 66);
        for (int i = 0; i < GlassWidth * GlassHeight; ++i) stream.D({static_cast<uint8_t>(i * 37 + frame)});
    }
    std::vector<PortAccess> accesses;
    for (const PortAccess& a : stream.Accesses()) {
        if (a.Kind == AccessKind::Write || a.Kind == AccessKind::Read) accesses.push_back(a);
    }
    // The monitor's cost per access (ns) with a clock whose reading takes `readingNs`, read as
    // AccessStamps decides (`stamps`), against the same calls straight to the port library.
    const auto measure = [&accesses](auto now, double readingSeconds) {
        std::vector<double> monitored, direct;
        for (int run = 0; run < Runs; ++run) {
            LivePanel live(3'000'000'000);
            MemoryFile file;  // its first chunk is mapped, and so touched, when the trace is opened
            MappedTraceWriter trace;
            if (!trace.Open(InMemory(file, 65536), TraceHeader{3'000'000'000, 0, "live_bench"}, DefaultTraceCapMB << 20)) {
                return -1.0;
            }
            AccessLedger ledger(live, trace);
            AccessStamps stamps(readingSeconds);
            std::mutex lock;
            double start = Seconds();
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
            monitored.push_back((Seconds() - start) / static_cast<double>(accesses.size()));
            ledger.ReportFinishedAccesses();
            if (ledger.Changes() != accesses.size() || trace.Records() != accesses.size()) return -1.0;

            start = Seconds();
            for (const PortAccess& a : accesses) CountingPort(a.Port, a.Value);
            direct.push_back((Seconds() - start) / static_cast<double>(accesses.size()));
        }
        return (Median(monitored) - Median(direct)) * 1e9;
    };
    const double costNs = measure([] { return __rdtsc(); }, 0);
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
    const double everyAccessNs = measure(slowClock, 0);     // read at every access, as before
    const double oncePerByteNs = measure(slowClock, 1e-6);  // as AccessStamps reads such a clock
    if (costNs < 0 || everyAccessNs < 0 || oncePerByteNs < 0) return 2;
    std::printf("the monitor's work per port access, natively on this processor (no emulator)\n");
    std::printf("  port accesses per run          %zu (a power-up and three full frames)\n", accesses.size());
    std::printf("  the monitor's cost per access  %.2f ns (budget %.0f ns)\n", costNs, BudgetNs);
    std::printf("  with a clock of 1 us a reading %.2f ns read at every access; %.2f ns read once a byte (budget %.0f ns)\n",
                everyAccessNs, oncePerByteNs, SlowClockBudgetNs);
    const bool within = costNs <= BudgetNs && oncePerByteNs <= SlowClockBudgetNs;
    if (!within) std::printf("OVER BUDGET\n");
    return within ? 0 : 1;
}
