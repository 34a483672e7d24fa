// Traces of any size for the reader's test and benchmark: a recording as the monitor makes it
// (no host-call marks, a clock of 1 GHz, 1 us a port access), a power-up and then frames of the
// whole glass, each a little different, repeated until the file has the size asked for.
#pragma once
#include <cstdint>
#include <string>

// Writes the trace to `path` (at least `bytes` long, whole frames); returns an error message,
// empty on success.
std::string WriteGeneratedTrace(const std::string& path, uint64_t bytes);
