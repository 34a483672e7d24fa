// The monitor's clock: the processor's time-stamp counter where it runs at a constant rate
// whatever the processor's power state ("invariant"), calibrated against the performance
// counter; the performance counter itself elsewhere. A time-stamp counter reading costs a few
// nanoseconds; a performance counter reading may cost a microsecond (the ACPI timer of older
// machines), so that cost is measured at the start and said with the times it is part of.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

class MonitorClock {
public:
    void Start();  // about 2 ms
    uint64_t Now() const;
    // The rate measured over the whole session so far.
    void Refine();
    uint64_t TicksPerSecond() const { return ticksPerSecond_; }
    // The cost of a reading, where the performance counter is the clock.
    std::optional<double> ReadingSeconds() const { return readingSeconds_; }
    // "clock: the processor's time-stamp counter, ..." for the trace's note.
    std::string Description() const;

private:
    bool useTsc_ = false;
    uint64_t qpcPerSecond_ = 0, qpcStart_ = 0, tscStart_ = 0, ticksPerSecond_ = 0;
    std::optional<double> readingSeconds_;
};
