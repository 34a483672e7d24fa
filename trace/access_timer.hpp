// The port's time per access and its clock's half-period, from a trace's records as they come.
// Where every record's time was read from the clock, each step is one access and each half
// period one control-register write to the next, exactly. Where the recorder read its clock
// less often (a clock that costs more to read than the port: it reads once a byte, at the
// data-register write that frames it), the other records carry AccessTimeCarried and repeat
// the last time read; then the span between two times read is shared evenly among the
// accesses in it, and each of them is counted at that average, so that medians stay medians of
// accesses. A wait or a mark between two times breaks the span: it is no port access's time.
#pragma once
#include <cstdint>

#include "trace/port_access.hpp"

class AccessTimer {
public:
    explicit AccessTimer(uint32_t controlPort) : controlPort_(controlPort) {}

    // `step(ticks, count)`: `count` accesses took `ticks` each; `half(ticks, count)` likewise
    // for half periods of the serial clock. Ticks may be fractional where a span was shared.
    template <typename Step, typename Half>
    void Access(const PortAccess& a, uint64_t ticks, Step step, Half half) {
        if (a.Kind != AccessKind::Write && a.Kind != AccessKind::Read) {
            open_ = false;
            lastControl_ = false;
            return;
        }
        const bool control = a.Kind == AccessKind::Write && a.Port == controlPort_;
        if (a.Flags & AccessTimeCarried) {
            ++accesses_;
            if (control) ++controls_;
            if (!control && a.Kind == AccessKind::Write) ++otherWrites_;
            lastControl_ = false;
            return;
        }
        if (open_) {
            const double span = static_cast<double>(ticks > from_ ? ticks - from_ : 0);
            const uint64_t n = accesses_ + 1;  // this one closes the span
            step(span / static_cast<double>(n), n);
            const uint64_t controls = controls_ + (control ? 1 : 0);
            if (n == 1) {
                if (control && lastControl_) half(span + pendingHalf_, 1);
            } else if (controls > 0) {
                // The accesses that were control writes and their delay reads: all but the other writes.
                const uint64_t otherWrites = otherWrites_ + (!control && a.Kind == AccessKind::Write ? 1 : 0);
                half(span / static_cast<double>(n) * static_cast<double>(n - otherWrites) / static_cast<double>(controls),
                     controls);
            }
            pendingHalf_ = control ? 0 : pendingHalf_ + span;
        } else {
            pendingHalf_ = 0;
        }
        open_ = true;
        from_ = ticks;
        accesses_ = controls_ = otherWrites_ = 0;
        lastControl_ = lastControl_ || control;
        if (control) lastControl_ = true;
    }

private:
    uint32_t controlPort_;
    bool open_ = false;          // a time read since the last break
    bool lastControl_ = false;   // a control write timed since the last break, every access since timed
    uint64_t from_ = 0;          // the last time read
    uint64_t accesses_ = 0, controls_ = 0, otherWrites_ = 0;  // carried ones since it
    double pendingHalf_ = 0;     // timed steps since the last control write
};
