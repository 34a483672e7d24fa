// `make bench`, natively: what making the mapped trace durable costs. A second of records at
// the port's full speed (a million, 16 MB) is stored into a trace file in the system's
// temporary folder, then flushed to the disk (TraceFile::Flush, which the flusher thread calls
// once a second): the flush's time, median of several. And the writer's cost per record with a
// flusher running beside it against without, to show that the port-access path does not pay.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/bench/bench_figures.hpp"
#include "trace/mapped_trace.hpp"

namespace {

constexpr uint64_t RecordsPerSecond = 1'000'000;  // one port access a microsecond
constexpr int Runs = 5;

// Stores `seconds` worth of records; returns the nanoseconds per record.
double Store(MappedTraceWriter& writer, int seconds) {
    const double start = Seconds();
    for (uint64_t i = 0; i < RecordsPerSecond * static_cast<uint64_t>(seconds); ++i) {
        writer.Append({AccessKind::Write, static_cast<uint8_t>(i), 0, 0x37A}, i);
    }
    return (Seconds() - start) * 1e9 / static_cast<double>(RecordsPerSecond * static_cast<uint64_t>(seconds));
}

}  // namespace

int main() {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("c350trace-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::vector<double> flushMs, plainNs, flushedNs;
    for (int run = 0; run < Runs; ++run) {
        for (const bool withFlusher : {false, true}) {
            const std::string path = (dir / ("run-" + std::to_string(run) + (withFlusher ? "-f" : "") + ".trace")).string();
            int error = 0;
            MappedTraceWriter writer;
            if (!writer.Open(CreatePosixTraceFile(path, error), TraceHeader{1'000'000'000, 0, "bench"}, 0)) return 1;
            std::shared_ptr<TraceFile> file = writer.SharedFile();
            if (withFlusher) {
                std::optional<TraceFlusher> flusher;
                flusher.emplace(file, 100);  // ten times as often as the recorders, to be seen
                flushedNs.push_back(Store(writer, 2));
            } else {
                plainNs.push_back(Store(writer, 1));
                const double start = Seconds();
                file->Flush();
                flushMs.push_back((Seconds() - start) * 1e3);
            }
            writer.Close(1'000'000'000);
            std::filesystem::remove(path);
        }
    }
    std::filesystem::remove_all(dir);
    std::printf("trace flush: %.1f ms to write a second of records (16 MB, 1 million accesses) to the disk, once a "
                "second on the flusher's thread; the writer's cost per record %.1f ns without a flusher, %.1f ns "
                "with one flushing every 100 ms\n",
                Median(flushMs), Median(plainNs), Median(flushedNs));
    return 0;
}
