// The monitor's books on each access it forwards to the real port library, apart from the
// system's part (the clock, the lock, the file), so that the native tests and the benchmark run
// the very code the monitor runs.
//
// Several calling threads are recorded and counted, not serialized. Under the monitor's lock
// each access is timed and stored in the trace in the order the threads begin them; the real
// library is called outside the lock, so that a thread whose access was refused with an
// exception (which leaves the monitor without coming back to it) never holds up another. Each
// access under way has a slot of its own until it is settled: fed to the live panel once it
// came back (End, which takes no lock), or found refused when its thread begins another one
// without having come back (or when the library is unloaded): its record is then marked
// faulted. One under way when the process is killed stays an ordinary access in the trace.
//
// Accesses that came back are fed to the live panel at the next Begin or
// ReportFinishedAccesses, in the order they began. A refused access is marked in the trace
// while its record is in the file's current chunk: always so with one calling thread, and
// missed only when other threads filled a whole chunk (a million records) before its thread
// came back.
#pragma once
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>

#include "tools/monitor/live_panel.hpp"
#include "trace/mapped_trace.hpp"

class AccessLedger {
public:
    static constexpr int Slots = 8;  // threads with an access under way at once
    static constexpr int NoSlot = -1;

    AccessLedger(LivePanel& live, MappedTraceWriter& trace) : live_(live), trace_(trace) {}

    // Under the lock, before the real library's call: settles what can be, then stores the
    // access's record. `thread` is the calling thread's id (never 0). The slot goes to End. With
    // every slot taken the access is counted at once, as one that came back.
    int Begin(uint32_t thread, const PortAccess& access, uint64_t ticks) {
        if (count_ > 0) ReportFinishedAccesses(thread);
        const uint64_t record = trace_.Append(access, ticks);
        if (count_ == Slots) {
            Feed(access, ticks);
            return NoSlot;
        }
        const int slot = std::countr_one(busy_);
        busy_ |= 1u << slot;
        order_[count_++] = static_cast<uint8_t>(slot);
        Slot& s = slots_[slot];
        s.Thread = thread;
        s.Access = access;
        s.Ticks = ticks;
        s.Record = record;
        s.Returned.store(false, std::memory_order_relaxed);
        return slot;
    }
    // Without the lock, by the thread that began it: the real library's call came back.
    void End(int slot) {
        if (slot != NoSlot) slots_[static_cast<std::size_t>(slot)].Returned.store(true, std::memory_order_release);
    }
    // Under the lock: every access that came back goes to the live panel, in the order they
    // began; `thread`'s own one that has not come back was refused.
    void ReportFinishedAccesses(uint32_t thread = 0) {
        int kept = 0;
        for (int i = 0; i < count_; ++i) {
            Slot& s = slots_[order_[i]];
            if (s.Returned.load(std::memory_order_acquire)) {
                Feed(s.Access, s.Ticks);
            } else if (s.Thread == thread) {
                MarkRefused(s);
            } else {
                order_[kept++] = order_[i];
                continue;
            }
            busy_ &= ~(1u << order_[i]);
        }
        count_ = kept;
    }
    // Under the lock (or with no other thread left), as the library is unloaded: the accesses
    // that have not come back were refused.
    void Unload() {
        for (int i = 0; i < count_; ++i) {
            Slot& s = slots_[order_[i]];
            if (s.Returned.load(std::memory_order_acquire)) {
                Feed(s.Access, s.Ticks);
            } else {
                MarkRefused(s);
            }
        }
        count_ = 0;
        busy_ = 0;
    }
    // Counts every change to the live panel; read under the lock.
    uint32_t Changes() const { return changes_; }

private:
    struct Slot {
        uint32_t Thread = 0;
        PortAccess Access{};
        uint64_t Ticks = 0;
        uint64_t Record = MappedTraceWriter::NoRecord;
        std::atomic<bool> Returned{false};
    };

    void Feed(const PortAccess& access, uint64_t ticks) {
        live_.Access(access, ticks);
        ++changes_;
    }
    void MarkRefused(const Slot& s) {
        trace_.MarkFaulted(s.Record);
        live_.Refused();
        ++changes_;
    }

    LivePanel& live_;
    MappedTraceWriter& trace_;
    std::array<Slot, Slots> slots_;
    std::array<uint8_t, Slots> order_{};  // the slots in use, in the order their accesses began
    int count_ = 0;
    uint32_t busy_ = 0;  // a bit per slot in use
    uint32_t changes_ = 0;
};
