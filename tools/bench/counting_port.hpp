// The driver's platform seam for the instruction count (driver_count_bench): a port library that
// only counts, as the stand-in does under Wine in frame_bench, and no waits.
#pragma once
#include <cstdint>

namespace counting_port {
uint64_t Writes();
uint64_t Reads();
}  // namespace counting_port
