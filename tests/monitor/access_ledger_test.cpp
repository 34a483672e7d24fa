// The monitor's books on forwarded accesses, with the trace in memory: accesses that never came
// back are refused and marked, those under way when the process dies are not, and several
// calling threads are each recorded and counted once.
#include "tools/monitor/access_ledger.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "tests/memory_trace_file.hpp"

namespace {

constexpr PortAccess Framing{AccessKind::Write, 0x0E, 0, 0x378}, Clock{AccessKind::Write, 0x02, 0, 0x37A};

struct Ledger : testing::Test {
    MemoryFile file;
    MappedTraceWriter trace;
    LivePanel live{1'000'000};
    AccessLedger ledger{live, trace};
    uint64_t now = 0;

    Ledger() { trace.Open(InMemory(file), TraceHeader{1'000'000, 0, ""}, 0, 4096); }
    int Begin(uint32_t thread, const PortAccess& access) { return ledger.Begin(thread, access, now++); }
    std::vector<uint16_t> Flags() const {
        std::vector<uint16_t> flags;
        for (const PortAccess& a : DecodeTrace(file.Bytes).Accesses) flags.push_back(a.Flags);
        return flags;
    }
};

TEST_F(Ledger, AnAccessThatNeverCameBackWasRefused) {
    ledger.End(Begin(1, Framing));
    Begin(1, Clock);  // refused: the exception left the monitor's call without its end
    ledger.End(Begin(1, Clock));
    ledger.ReportFinishedAccesses();
    EXPECT_EQ(Flags(), (std::vector<uint16_t>{0, AccessFaulted, 0}));
    const LiveStatus status = live.Snapshot();
    EXPECT_EQ(status.Accesses, 2u);  // the refused one never reached the panel
    EXPECT_EQ(status.Refused, 1u);
    EXPECT_EQ(ledger.Changes(), 3u);

    // The last access refused, then the library unloaded.
    Begin(1, Framing);
    ledger.Unload();
    EXPECT_EQ(Flags().back(), AccessFaulted);
    EXPECT_EQ(live.Snapshot().Refused, 2u);
}

TEST_F(Ledger, AnAccessUnderWayWhenTheProcessDiesStaysAnOrdinaryOne) {
    ledger.End(Begin(1, Framing));
    Begin(1, Clock);  // and nothing after it: the process was killed in the real library
    EXPECT_EQ(Flags(), (std::vector<uint16_t>{0, 0}));
    EXPECT_EQ(DecodeTrace(file.Bytes).Error, "");
}

TEST_F(Ledger, AnotherThreadsAccessUnderWayIsNotRefused) {
    const int a1 = Begin(1, Framing);
    const int b1 = Begin(2, Clock);  // thread 1's access is still in the real library
    ledger.End(b1);
    const int b2 = Begin(2, Clock);  // thread 2 again: its first came back
    ledger.End(a1);
    Begin(1, Framing);                // thread 1's first came back late: not refused either
    const int a3 = Begin(1, Framing); // but its second never did
    ledger.End(b2);
    ledger.End(a3);
    ledger.ReportFinishedAccesses();
    EXPECT_EQ(Flags(), (std::vector<uint16_t>{0, 0, 0, AccessFaulted, 0}));
    EXPECT_EQ(live.Snapshot().Accesses, 4u);
    EXPECT_EQ(live.Snapshot().Refused, 1u);
}

TEST_F(Ledger, AccessesAreFedInTheOrderTheyBeganWhateverOrderTheyCameBackIn) {
    // One tick a microsecond apart: fed out of order, a step between two would go backwards and
    // count as no time at all.
    std::vector<int> slots;
    for (uint32_t thread = 1; thread <= 4; ++thread) slots.push_back(Begin(thread, Clock));
    for (auto slot = slots.rbegin(); slot != slots.rend(); ++slot) ledger.End(*slot);
    ledger.ReportFinishedAccesses();
    const LiveStatus status = live.Snapshot();
    EXPECT_EQ(status.Accesses, 4u);
    EXPECT_NEAR(*status.MinAccessSeconds, 1e-6, 1e-9);
}

TEST_F(Ledger, WithEverySlotTakenAnAccessIsCountedAtOnce) {
    std::vector<int> slots;
    for (uint32_t thread = 1; thread <= AccessLedger::Slots + 1; ++thread) slots.push_back(Begin(thread, Clock));
    EXPECT_EQ(slots.back(), AccessLedger::NoSlot);
    EXPECT_EQ(live.Snapshot().Accesses, 1u);
    for (const int slot : slots) ledger.End(slot);
    ledger.ReportFinishedAccesses();
    EXPECT_EQ(live.Snapshot().Accesses, AccessLedger::Slots + 1u);
    EXPECT_EQ(live.Snapshot().Refused, 0u);
    EXPECT_EQ(DecodeTrace(file.Bytes).Accesses.size(), AccessLedger::Slots + 1u);
}

TEST_F(Ledger, WithoutATraceOnlyThePanelIsKept) {
    MappedTraceWriter none;
    AccessLedger untraced(live, none);
    untraced.Begin(1, Framing, 0);
    untraced.Begin(1, Clock, 1);
    untraced.Unload();
    EXPECT_EQ(live.Snapshot().Refused, 2u);
}

// Threads that really run at once, as the monitor runs them: Begin under the lock, the real
// library's call and End outside it. Every access is recorded once and counted once, in each
// thread's own order, and none is taken for refused.
TEST_F(Ledger, ThreadsRunningAtOnceAreEachRecordedAndCountedOnce) {
    constexpr uint32_t Threads = 3, Each = 20000;
    std::mutex lock;
    std::vector<std::thread> threads;
    for (uint32_t t = 1; t <= Threads; ++t) {
        threads.emplace_back([&, t] {
            for (uint32_t i = 0; i < Each; ++i) {
                int slot;
                {
                    const std::lock_guard<std::mutex> held(lock);
                    slot = ledger.Begin(t, {AccessKind::Write, static_cast<uint8_t>(t), 0, t << 24 | i}, now++);
                }
                ledger.End(slot);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    ledger.ReportFinishedAccesses();
    EXPECT_EQ(live.Snapshot().Accesses, Threads * Each);
    EXPECT_EQ(live.Snapshot().Refused, 0u);
    const TraceContents recorded = DecodeTrace(file.Bytes);
    ASSERT_EQ(recorded.Accesses.size(), Threads * Each);
    std::vector<uint32_t> next(Threads + 1, 0);
    for (const PortAccess& a : recorded.Accesses) {
        EXPECT_EQ(a.Flags, 0);
        const uint32_t t = a.Value;
        ASSERT_EQ(a.Port, t << 24 | next[t]) << "thread " << t << "'s accesses out of order or repeated";
        ++next[t];
    }
}

}  // namespace
