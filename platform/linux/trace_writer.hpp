// The one place where the Linux platform turns port accesses into trace bytes, so that the
// module's traces are byte for byte what EncodeTrace makes (trace/trace_format.hpp).
#pragma once
#include <cstdint>
#include <cstdio>
#include <span>

#include "trace/port_access.hpp"

namespace linux_platform {

// The clock the trace's times count: nanoseconds.
constexpr uint64_t TraceTicksPerSecond = 1'000'000'000;

// Writes the file's header first when `start` is set, then the records with their times
// (`ticks`, one per record). False on a write error.
bool WriteTraceRecords(std::FILE* file, std::span<const PortAccess> records, std::span<const uint64_t> ticks,
                       bool start);

}  // namespace linux_platform
