#include "tests/generated_trace.hpp"

#include <cstdio>
#include <memory>
#include <vector>

#include "controller/panel_geometry.hpp"
#include "tests/test_stream.hpp"
#include "trace/trace_format.hpp"

namespace {

// One frame of the whole glass, its pixels shifted by `shift`.
std::vector<PortAccess> FrameAccesses(int shift) {
    TestStream stream;
    stream.Window(0xA6, 3, 100, 0, 66);
    for (int i = 0; i < VisibleWidth * VisibleHeight; ++i) stream.D({static_cast<uint8_t>(i * 7 + shift)});
    return stream.Accesses();
}

}  // namespace

std::string WriteGeneratedTrace(const std::string& path, uint64_t bytes) {
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!file) return "cannot create " + path;
    const TraceHeader header{1'000'000'000, TraceFinished, "generated: a power-up and frames of the whole glass"};
    std::vector<uint8_t> out(TraceHeaderSize(header));
    PutTraceHeader(out.data(), header);
    uint64_t written = 0, ticks = 0;
    const auto put = [&](const std::vector<PortAccess>& accesses) {
        const std::size_t start = out.size();
        out.resize(start + accesses.size() * TimedRecordSize);
        for (std::size_t i = 0; i < accesses.size(); ++i) {
            PutTimedRecord(&out[start + i * TimedRecordSize], accesses[i], ticks += 1000);
        }
        written += std::fwrite(out.data(), 1, out.size(), file.get());
        out.clear();
    };
    TestStream powerUp;
    powerUp.PowerUp();
    put(powerUp.Accesses());
    const std::vector<PortAccess> frames[] = {FrameAccesses(0), FrameAccesses(1), FrameAccesses(2)};
    for (int k = 0; written < bytes; ++k) {
        put(frames[k % 3]);
        if (std::ferror(file.get())) break;
    }
    return std::fflush(file.get()) == 0 && !std::ferror(file.get()) ? std::string() : "cannot write " + path;
}
