// The one place where the Linux platform turns port accesses into trace bytes, so that the
// module's traces are byte for byte what EncodeTrace makes (trace/trace_format.hpp).
#pragma once
#include <cstdio>
#include <span>

#include "trace/port_access.hpp"

namespace linux_platform {

// Writes the file's magic first when `start` is set, then the records. False on a write error.
bool WriteTraceRecords(std::FILE* file, std::span<const PortAccess> records, bool start);

}  // namespace linux_platform
