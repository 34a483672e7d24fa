// The module's trace (Trace=): every port access, wait and host-call mark the platform hands
// over, written straight into the file's memory (trace/mapped_trace.hpp), so that whatever ends
// LCDd every record stored whole is in the file. A new file at each start, an earlier one of the
// same name removed first (the writer maps only a file of its own); it stops growing at the
// writer's default cap, since LCDd may run for months. Timed by the machine's monotonic clock.
#pragma once
#include <string>

#include "trace/port_access.hpp"

namespace lcdd {

// An error message for the user, empty when recording.
std::string OpenTrace(const std::string& path);
// Finishes the trace. Safe to call when none is open.
void CloseTrace();
// The platform's recorder (linux_platform::Recorder): a message once, when recording has just
// stopped (at the cap, or on a full disk); the session goes on without it.
std::string RecordInTrace(const PortAccess& access);

}  // namespace lcdd
