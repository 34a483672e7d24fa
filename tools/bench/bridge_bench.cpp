// `make bench`, natively: the bridge's host side (bridge/host) on full frames of 98 x 67 pixels.
// - Serial bytes per full frame, counted: the frames the translation makes of a frame's port
//   accesses as a host faster than the line gets them (every payload full but the last), and
//   the same counted on a line with the pace of 2,000,000 baud, with a board in this process
//   that acknowledges each frame when the line would have delivered it. The frames per second
//   they give at 1 and 2 Mbaud (10 bits a byte), against the parallel port at 1 us per access.
// - The host's CPU per full frame in the bridge: the process's CPU time (the host's calls and the
//   writer thread) for frames sent to a line that takes everything at once and acknowledges each
//   frame at once. Median, least and greatest of several runs: figures, not judged, since a busy
//   machine moves them.
// - The LCDd module's flush of the heartbeat and the bottom-left cell through the bridge, in
//   serial bytes, with the module's own port accesses.
#include <time.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bridge/host/bridge.hpp"
#include "bridge/host/translation.hpp"
#include "bridge/protocol.hpp"
#include "tests/bridge/scripted_board.hpp"
#include "tests/lcdd/test_support.hpp"
#include "tests/test_stream.hpp"
#include "tools/bench/bench_figures.hpp"
#include "tools/lcdd/module.hpp"
#include "trace/trace_format.hpp"

namespace {

constexpr int Runs = 9;
constexpr int FramesPerRun = 20;
constexpr double FpsGoal = 18;
constexpr double ParallelFps = 8.95;  // 17 port accesses a byte at 1 us, 6574 bytes (README's figure)

double CpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// One full frame as the driver sends it: the mode, the window with its two waits, the pixels.
std::vector<PortAccess> FullFrame(int seed) {
    TestStream stream;
    stream.Window(0xA6, 3, 100, 0, 66);
    for (int i = 0; i < 98 * 67; ++i) stream.D({static_cast<uint8_t>(i * 7 + seed)});
    return stream.Accesses();
}

// The serial bytes the bridge makes of `accesses` (1 us apart, waits taking their time) for a
// host faster than the line, and the waits they ask of the board.
struct Counted {
    std::size_t Bytes = 0, Frames = 0;
    double WaitMs = 0;
};
Counted Translate(const std::vector<PortAccess>& accesses) {
    Translator translator(0x378, true);
    double time = 0;
    for (const PortAccess& a : accesses) {
        translator.Access(a, time);
        time += a.Kind == AccessKind::Wait ? a.Port / 1000.0 : 1e-6;
    }
    translator.Idle();
    Counted counted;
    for (Payload p = translator.Ops().Take(true); !p.empty(); p = translator.Ops().Take(true)) {
        counted.Bytes += p.size() + bridge::FrameOverhead;
        ++counted.Frames;
        counted.WaitMs += PayloadWaitUnits(p) * bridge::WaitUnitMicroseconds / 1000.0;
    }
    return counted;
}

// A line that takes everything at once and acknowledges every frame at once: what remains is
// the bridge's own work.
class InstantBoard final : public SerialLine {
public:
    bool Open(const std::string&, uint32_t, std::string&) override { return true; }
    void Close() override {}
    bool Write(std::span<const uint8_t> bytes) override {
        if (bytes.size() >= 4 && bytes[0] == bridge::FrameStart) {
            if (bytes[3] == bridge::OpHello) {
                std::string text = "C350BRIDGE version=2 cpu=16000000 baud=2000000 window=4 clock=8000000 rejected=0 "
                                   "overruns=0 after=hello";
                char digits[4];
                bridge::CheckDigits(bridge::CheckOf(reinterpret_cast<const uint8_t*>(text.data()),
                                                    static_cast<unsigned>(text.size())),
                                    digits);
                text = "\x01" + text + " check=" + std::string(digits, 4) + "\n";
                answers_.insert(answers_.end(), text.begin(), text.end());
            } else {
                uint8_t ack[bridge::NakLength];
                answers_.insert(answers_.end(), ack, ack + bridge::EncodeAnswer(bridge::MsgAck, bytes[1], 0, ack));
            }
        }
        return true;
    }
    int Read(std::span<uint8_t> into, int) override {
        const std::size_t n = std::min(into.size(), answers_.size());
        std::copy_n(answers_.begin(), n, into.begin());
        answers_.erase(answers_.begin(), answers_.begin() + static_cast<std::ptrdiff_t>(n));
        return static_cast<int>(n);
    }

private:
    std::vector<uint8_t> answers_;  // only the writer thread reads and writes
};

template <typename Line>
Bridge* Connected(Line& line, std::unique_ptr<Bridge>& bridge) {
    bridge = std::make_unique<Bridge>(line, BridgeOptions{.Device = "bench"});
    while (!bridge->State().Connected) bridge->Drain(1);
    bridge->Drain(1000);
    return bridge.get();
}

// The module's flush of LCDd's heartbeat and the bottom-left cell, as lcdd_flush_bench makes it,
// recorded by the module's trace, then through the translation.
Counted LcddTwoCornerFlush() {
    const std::string trace = (std::filesystem::temp_directory_path() / "c350lcd-bridge-bench.trace").string();
    FakeSystem system;
    FakeLcdd lcdd({{"Port", "378"}, {"Trace", trace}});
    LcddDriver* drv = lcdd.Driver();
    if (c350lcd_init(drv) != 0) return {};
    std::size_t before = 0;
    for (int i = 0; i < 16; ++i) {
        c350lcd_clear(drv);
        c350lcd_string(drv, 1, 1, "up 3d 04:12");
        c350lcd_string(drv, 1, 3, "CPU  12%  1.05");
        c350lcd_string(drv, 1, 4, "MEM 812M free");
        c350lcd_chr(drv, 1, 8, i < 15 ? '0' : '1');  // the counter changes with the 16th frame
        c350lcd_heartbeat(drv, 1);
        if (i == 15) before = system.Calls.size();
        c350lcd_flush(drv);
    }
    const std::size_t flushCalls = system.Calls.size() - before;
    c350lcd_close(drv);
    // The flush's accesses: the trace's last LCD_SendToGfxMemory calls before the close.
    const TraceContents contents = ReadTraceFile(trace);
    std::filesystem::remove(trace);
    std::vector<PortAccess> flush;
    std::size_t end = contents.Accesses.size();
    while (end > 0 && !(contents.Accesses[end - 1].Kind == AccessKind::Mark)) --end;  // LCD_CleanUp's mark
    if (end > 0) --end;
    std::size_t begin = end;
    for (std::size_t writes = 0; begin > 0 && writes < flushCalls; --begin) {
        writes += contents.Accesses[begin - 1].Kind != AccessKind::Mark;
    }
    flush.assign(contents.Accesses.begin() + static_cast<std::ptrdiff_t>(begin),
                 contents.Accesses.begin() + static_cast<std::ptrdiff_t>(end));
    return Translate(flush);
}

}  // namespace

int main() {
    const std::vector<PortAccess> frame = FullFrame(0);
    const Counted counted = Translate(frame);
    std::size_t lineBytesPerFrame = 0;
    {
        // The same, counted on a line with 2 Mbaud's pace (5 us a byte) and the board's waits.
        ScriptedBoard board;
        board.SetByteTime(std::chrono::nanoseconds(5000));
        std::unique_ptr<Bridge> owner;
        Bridge* bridge = Connected(board, owner);
        const uint64_t start = bridge->State().BytesSent;
        double time = 0;
        for (int f = 0; f < 8; ++f) {
            for (const PortAccess& a : FullFrame(f)) {
                bridge->Access(a, time);
                time += a.Kind == AccessKind::Wait ? a.Port / 1000.0 : 1e-9;
            }
        }
        bridge->Drain(10000);
        lineBytesPerFrame = static_cast<std::size_t>((bridge->State().BytesSent - start) / 8);
    }

    std::vector<double> cpuMs, wallMs;
    {
        InstantBoard line;
        std::unique_ptr<Bridge> owner;
        Bridge* bridge = Connected(line, owner);
        std::vector<std::vector<PortAccess>> frames;
        for (int f = 0; f < FramesPerRun; ++f) frames.push_back(FullFrame(f));
        double time = 0;
        for (int run = 0; run < Runs; ++run) {
            const double cpu = CpuSeconds(), wall = Seconds();
            for (const auto& f : frames) {
                for (const PortAccess& a : f) {
                    bridge->Access(a, time);
                    time += 1e-9;  // no gap: the waits would only be waits on the board
                }
            }
            bridge->Drain(10000);
            cpuMs.push_back((CpuSeconds() - cpu) * 1000 / FramesPerRun);
            wallMs.push_back((Seconds() - wall) * 1000 / FramesPerRun);
        }
    }
    const Counted lcdd = LcddTwoCornerFlush();

    const auto fps = [&](double baud, bool waits) {
        return 1.0 / (static_cast<double>(counted.Bytes) * 10.0 / baud + (waits ? counted.WaitMs / 1000 : 0));
    };
    std::printf("Bridge host side: a full frame of 98 x 67 pixels (the mode, the window and its two 1 ms waits, "
                "6566 pixel bytes)\n");
    std::printf("  serial bytes per full frame, counted: %zu in %zu frames (%zu bytes of operations and frames'"
                " overhead for 6574 panel bytes); on a 2 Mbaud-paced line: %zu\n",
                counted.Bytes, counted.Frames, counted.Bytes - 6574, lineBytesPerFrame);
    std::printf("  frames per second at 10 bits a byte: %.1f at 1 Mbaud, %.1f at 2 Mbaud (with the window's two "
                "waits on the board: %.1f and %.1f)\n",
                fps(1e6, false), fps(2e6, false), fps(1e6, true), fps(2e6, true));
    std::printf("  the parallel port at 1 us per access: %.2f frames per second; at 2 Mbaud the bridge gives %.2fx "
                "(goal: %.0f or more frames per second)\n",
                ParallelFps, fps(2e6, true) / ParallelFps, FpsGoal);
    PrintSpread("  host CPU per full frame in the bridge (the host's calls and the writer thread): %.2f ms (%.2f to %.2f "
                "ms)", cpuMs, 1);
    PrintSpread("; wall time %.2f ms (%.2f to %.2f ms)\n", wallMs, 1);
    std::printf("LCDd module through the bridge: the flush of the heartbeat and the bottom-left cell: %zu serial "
                "bytes in %zu frames (%.1f ms at 2 Mbaud, with %.1f ms of waits on the board)\n",
                lcdd.Bytes, lcdd.Frames, static_cast<double>(lcdd.Bytes) * 10 / 2e6 * 1000 + lcdd.WaitMs, lcdd.WaitMs);
    const bool ok = fps(2e6, true) >= FpsGoal && lcdd.Bytes > 0;
    if (!ok) std::printf("OVER BUDGET\n");
    return ok ? 0 : 1;
}
