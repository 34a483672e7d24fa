// The monitor's trace made durable, not only crash-safe: every second the file's stores go to
// the disk itself (TraceFile::Flush), so that a blue screen in the port's kernel driver or a
// power cut loses at most about the last second. It runs on the system's timer-queue thread,
// never the host's, and holds the port-access path up only while the trace moves to its next
// 16 MiB view. No thread of its own: one could not end cleanly at unload, under the loader lock.
#pragma once
#include <windows.h>

#include <memory>

#include "trace/mapped_trace.hpp"

class TraceFlusher {
public:
    static constexpr DWORD PeriodMs = 1000;

    // After the trace has opened (never under the loader lock: it may start the timer thread).
    void Start(std::shared_ptr<TraceFile> file);
    // Before the trace is closed. `wait`: for a flush under way to end (at unload); not at
    // process exit, where the timer's thread is gone already.
    void Stop(bool wait);

private:
    static void CALLBACK Tick(void* self, BOOLEAN);
    std::shared_ptr<TraceFile> file_;
    HANDLE timer_ = nullptr;
};
