#include "tools/lcdd/module_trace.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "platform/linux/system_calls.hpp"
#include "trace/mapped_trace.hpp"

namespace lcdd {
namespace {

constexpr uint64_t TicksPerSecond = 1'000'000'000;  // the clock's nanoseconds

MappedTraceWriter trace;  // recording while a trace is open and has not stopped
std::optional<TraceFlusher> flusher;  // its stores to the disk every second, on a thread of its own
std::string tracePath;

}  // namespace

std::string OpenTrace(const std::string& path, bool portBehind) {
    CloseTrace();
    tracePath = path;
    int failure = 0;
    if (std::remove(path.c_str()) != 0 && errno != ENOENT) failure = errno;
    std::unique_ptr<TraceFile> file = failure ? nullptr : CreatePosixTraceFile(path, failure);
    if (file && trace.Open(std::move(file), TraceHeader{.TicksPerSecond = TicksPerSecond, .Flags = portBehind ? 0u : TraceNoPort},
                           MappedTraceWriter::DefaultCapBytes)) {
        flusher.emplace(trace.SharedFile());
        return {};
    }
    return "cannot write the trace " + path + ": " +
           (failure                   ? std::string(std::strerror(failure))
            : trace.Failure().empty() ? std::string("no room for it on its disk")
                                      : trace.Failure());
}

void CloseTrace() {
    trace.Close(TicksPerSecond);
    flusher.reset();  // after a last flush of the finished file
}

std::string RecordInTrace(const PortAccess& access) {
    if (!trace.Recording()) return {};
    if (trace.Append(access, linux_platform::Sys.NowNs()) != MappedTraceWriter::NoRecord) return {};
    return trace.Stopped() == MappedTraceWriter::Stop::Cap
               ? "the trace " + tracePath + " reached " + std::to_string(MappedTraceWriter::DefaultCapBytes >> 20) +
                     " MiB: recording stopped"
               : "cannot grow the trace " + tracePath +
                     (trace.Failure().empty() ? "" : " (" + trace.Failure() + ")") + ": recording stopped";
}

}  // namespace lcdd
