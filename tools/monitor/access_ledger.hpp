// The monitor's bookkeeping around each access it forwards to the real port library, apart
// from the system's part (the clock, the lock, the trace file), so that the native tests and
// the benchmark run the very code the monitor runs.
//
// An access that has not come back from the real library when the next one begins (or when the
// library is unloaded) was refused with an exception, which went on to the caller unchanged: its
// trace record is then marked faulted and the live panel counts it. One that was under way when
// the process was killed stays an ordinary access in the trace.
#pragma once
#include <cstdint>
#include <mutex>

#include "tools/monitor/live_panel.hpp"
#include "trace/port_access.hpp"

// `Lock` is anything std::lock_guard takes; the window's thread takes it to read the live panel.
template <typename Lock>
class AccessLedger {
public:
    AccessLedger(LivePanel& live, Lock& lock) : live_(live), lock_(lock) {}

    // Before the real library's call: the access, its time, and `store`, which stores its trace
    // record and returns it (null when there is no trace). It is called after an earlier record
    // has been marked, since storing may move the view of the trace file.
    template <typename StoreRecord>
    void Begin(const PortAccess& access, uint64_t ticks, StoreRecord store) {
        if (pending_) {
            MarkRefused();
            const std::lock_guard<Lock> held(lock_);
            live_.Refused();
            ++changes_;
        }
        access_ = access;
        ticks_ = ticks;
        record_ = store();
        pending_ = true;
    }
    // The real library's call came back.
    void End() {
        pending_ = false;
        const std::lock_guard<Lock> held(lock_);
        live_.Access(access_, ticks_);
        ++changes_;
    }
    // The library is being unloaded (its trace is still open).
    void Unload() {
        if (pending_) MarkRefused();
    }
    // Counts every change to the live panel; read under the lock.
    uint32_t Changes() const { return changes_; }

private:
    void MarkRefused() {
        if (record_) record_[2] |= AccessFaulted;  // the flags' low byte
        pending_ = false;
    }

    LivePanel& live_;
    Lock& lock_;
    PortAccess access_{};
    uint64_t ticks_ = 0;
    uint8_t* record_ = nullptr;
    bool pending_ = false;
    uint32_t changes_ = 0;
};
