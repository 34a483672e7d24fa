#include "tools/monitor/monitor_clock.hpp"

#include "tools/monitor/access_stamps.hpp"

#include <windows.h>

#include <cpuid.h>
#include <x86intrin.h>

#include <cstdio>

namespace {

uint64_t Qpc() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<uint64_t>(now.QuadPart);
}

}  // namespace

void MonitorClock::Start() {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    qpcPerSecond_ = static_cast<uint64_t>(frequency.QuadPart);
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    useTsc_ = __get_cpuid(0x80000007, &eax, &ebx, &ecx, &edx) && (edx & (1u << 8));
    if (!useTsc_) {
        ticksPerSecond_ = qpcPerSecond_;
        // What a reading costs, by the counter itself over a run of them.
        constexpr int Readings = 256;
        const uint64_t first = Qpc();
        uint64_t last = first;
        for (int i = 0; i < Readings; ++i) last = Qpc();
        readingSeconds_ = static_cast<double>(last - first) / Readings / static_cast<double>(qpcPerSecond_);
        return;
    }
    qpcStart_ = Qpc();
    tscStart_ = __rdtsc();
    // A first rate over 2 ms; Refine() improves it over the whole session.
    while (Qpc() - qpcStart_ < qpcPerSecond_ / 500) {
    }
    Refine();
}

uint64_t MonitorClock::Now() const { return useTsc_ ? __rdtsc() : Qpc(); }

void MonitorClock::Refine() {
    if (!useTsc_) return;
    const uint64_t qpc = Qpc();
    const uint64_t tsc = __rdtsc();
    const double seconds = static_cast<double>(qpc - qpcStart_) / static_cast<double>(qpcPerSecond_);
    if (seconds > 0) ticksPerSecond_ = static_cast<uint64_t>(static_cast<double>(tsc - tscStart_) / seconds);
}

std::string MonitorClock::Description() const {
    char text[160];
    if (useTsc_) {
        std::snprintf(text, sizeof text, "clock: the processor's time-stamp counter at %.3f GHz",
                      static_cast<double>(ticksPerSecond_) / 1e9);
    } else {
        const double reading = readingSeconds_.value_or(0);
        std::snprintf(text, sizeof text, "clock: the performance counter at %.3f MHz, %.2f us a reading, %s",
                      static_cast<double>(ticksPerSecond_) / 1e6, reading * 1e6,
                      reading <= AccessStamps::EveryAccessUpToSeconds
                          ? "part of each access's time"
                          : "read once a byte (at its data-register write); the other records carry that time");
    }
    return text;
}
