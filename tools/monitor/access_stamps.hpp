// When the monitor reads its clock. A reading that costs a few nanoseconds (an invariant
// time-stamp counter) is taken for every access. One that costs more than about 50 ns (the
// performance counter on the ACPI timer of many parallel-port-era machines: 0.5 to 3 us)
// would cost the host more than the port itself, so it is taken once a byte on the wire: at
// each data-register write, which frames a byte. The other accesses carry the last time read
// and say so (AccessTimeCarried); the readers share each byte's time among its accesses
// (trace/access_timer.hpp), so the median per access and the half-period stay measurements.
#pragma once
#include <cstdint>

#include "trace/port_access.hpp"

class AccessStamps {
public:
    static constexpr double EveryAccessUpToSeconds = 50e-9;

    // `readingSeconds`: what one reading costs, 0 when known to be cheap.
    explicit AccessStamps(double readingSeconds) : everyAccess_(readingSeconds <= EveryAccessUpToSeconds) {}
    bool EveryAccess() const { return everyAccess_; }

    // The access as recorded, with its time in `ticks`: read from `now()` or carried.
    template <typename Now>
    PortAccess Stamp(AccessKind kind, uint32_t port, uint8_t value, Now now, uint64_t& ticks) {
        // A parallel port's data register is its base, a multiple of 4.
        const bool read = everyAccess_ || (kind == AccessKind::Write && port % 4 == 0);
        if (read) last_ = now();
        ticks = last_;
        return {kind, value, static_cast<uint16_t>(read ? 0 : AccessTimeCarried), port};
    }

private:
    bool everyAccess_;
    uint64_t last_ = 0;
};
