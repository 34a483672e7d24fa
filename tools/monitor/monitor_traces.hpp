// Where the monitor's traces go and what they are called. Each start of the monitor records a
// new file, never one that exists; the newest few are kept and older ones removed. The folder
// is C350LCD_TRACE's, or by default tools/windows_common/trace_folder.hpp's. The files' names
// are trace/trace_names.hpp's.
#pragma once
#include <cstddef>
#include <string>

#include "tools/monitor/monitor_settings.hpp"
#include "trace/mapped_trace.hpp"

constexpr std::size_t TracesKept = 5;

struct TraceStart {
    bool Opened = false;
    std::string Path;  // the file, for the window (UTF-8)
    std::string WhyNotOpened;   // when not opened: why not
};

// Opens the trace into `writer`, then removes the oldest beyond TracesKept in its folder.
TraceStart StartTrace(const MonitorSettings& settings, const TraceHeader& header, MappedTraceWriter& writer);
