// `make bench`: what a flush of the LCDd module costs on the wire, natively. The module runs as
// LCDd drives it, with Port=378 over the tests' fake system calls (nothing reaches a port),
// which count its port writes, delay reads and waits. Three flushes of the screen (a
// few lines of text, LCDd's heartbeat, a counter in the bottom-left cell): the heartbeat alone,
// the heartbeat with the counter, and a whole-screen change (the backlight going off). Against
// them: the same changes as one rectangle around them (what the module sent before), and two
// 6 x 8 cells sent each in a window of its own. The goal: the heartbeat with the counter costs
// at most 1.5 times the two cells.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "decoder/link_decoder.hpp"
#include "host_interface/entry_points.hpp"
#include "tests/lcdd/test_support.hpp"
#include "tools/cells/changed_areas.hpp"
#include "tools/lcdd/canvas.hpp"
#include "tools/lcdd/module.hpp"
#include "trace/trace_format.hpp"

namespace {

using namespace lcdd;
using namespace cells;

constexpr double Goal = 1.5;

struct Cost {
    int64_t Areas = 0, Pixels = 0, Writes = 0, Reads = 0, WaitMs = 0;
    double LinkMs() const { return static_cast<double>(Writes + Reads) / AccessesPerMs + static_cast<double>(WaitMs); }
};

// What the system calls since `from` did.
Cost Counted(const FakeSystem& system, std::size_t from) {
    Cost cost;
    for (std::size_t i = from; i < system.Calls.size(); ++i) {
        const std::string& call = system.Calls[i];
        cost.Writes += call.starts_with("outb");
        cost.Reads += call.starts_with("inb");
        if (call.starts_with("sleep ")) cost.WaitMs += std::stoll(call.substr(6));
    }
    return cost;
}

// The last `count` windows in the trace as the panel received them: the column window (C 15,
// offset by 3), then the row window (C 75).
std::vector<FrameRect> LastWindows(const std::string& trace, std::size_t count) {
    std::vector<uint32_t> bytes;  // command bytes as 0x100 + value
    for (const LinkItem& item : DecodeLink(ReadTraceFile(trace).Accesses, 0x378).Items) {
        if (item.IsByte()) bytes.push_back((item.Kind == LinkKind::Command ? 0x100 : 0) + item.Value);
    }
    std::vector<FrameRect> windows;
    for (std::size_t i = 0; i + 6 < bytes.size(); ++i) {
        if (bytes[i] != 0x115 || bytes[i + 3] != 0x175) continue;
        windows.push_back({static_cast<uint16_t>(bytes[i + 1] - FirstVisibleColumn), static_cast<uint16_t>(bytes[i + 4]),
                           static_cast<uint16_t>(bytes[i + 2] - FirstVisibleColumn), static_cast<uint16_t>(bytes[i + 5])});
    }
    return {windows.end() - static_cast<std::ptrdiff_t>(std::min(count, windows.size())), windows.end()};
}

FrameRect Around(const std::vector<FrameRect>& areas) {
    FrameRect around = areas.front();
    for (const FrameRect& a : areas) {
        around = {std::min(around.X1, a.X1), std::min(around.Y1, a.Y1), std::max(around.X2, a.X2),
                  std::max(around.Y2, a.Y2)};
    }
    return around;
}

// Sends each area straight through the driver, as a host would, and counts.
Cost SentApart(FakeSystem& system, const FrameBuffer& frame, const std::vector<FrameRect>& areas) {
    const std::size_t from = system.Calls.size();
    Cost cost;
    for (const FrameRect& a : areas) {
        LCD_SendToGfxMemory(frame.data(), a.X1, a.Y1, a.X2, a.Y2, 1);
        ++cost.Areas;
        cost.Pixels += int64_t{a.X2 - a.X1 + 1} * (a.Y2 - a.Y1 + 1);
    }
    const Cost counted = Counted(system, from);
    cost.Writes = counted.Writes, cost.Reads = counted.Reads, cost.WaitMs = counted.WaitMs;
    return cost;
}

void Print(const char* what, const Cost& c) {
    std::printf("  %-44s %5lld %7lld %12lld %6lld ms %9.1f ms\n", what, static_cast<long long>(c.Areas),
                static_cast<long long>(c.Pixels), static_cast<long long>(c.Writes), static_cast<long long>(c.WaitMs),
                c.LinkMs());
}

}  // namespace

int main() {
    const std::string trace = (std::filesystem::temp_directory_path() / "c350lcd-flush-bench.trace").string();
    FakeSystem system;
    FakeLcdd lcdd({{"Port", "378"}, {"Delay", "0"}, {"Trace", trace}});
    LcddDriver* drv = lcdd.Driver();
    if (c350lcd_init(drv) != 0) {
        std::fprintf(stderr, "init failed: %s", lcdd.Errors().c_str());
        return 1;
    }
    // One of LCDd's frames: it clears, draws the screen's widgets and the heartbeat, flushes.
    // Returns what the flush cost, and the areas it sent.
    const auto frame = [&](char counter) {
        c350lcd_clear(drv);
        c350lcd_string(drv, 1, 1, "up 3d 04:12");
        c350lcd_string(drv, 1, 3, "CPU  12%  1.05");
        c350lcd_string(drv, 1, 4, "MEM 812M free");
        c350lcd_chr(drv, 1, 8, counter);
        c350lcd_heartbeat(drv, 1);
        const std::size_t from = system.Calls.size();
        const std::size_t reports = lcdd.Reports().size();
        c350lcd_flush(drv);
        Cost cost = Counted(system, from);
        // The module's line for the flush: "flush: N areas, P pixels".
        if (lcdd.Reports().size() > reports) {
            long areas = 0, pixels = 0;
            std::sscanf(lcdd.Reports().back().Text.c_str(), "c350lcd: flush: %ld areas, %ld pixels", &areas, &pixels);
            cost.Areas = areas, cost.Pixels = pixels;
        }
        return std::pair{cost, LastWindows(trace, static_cast<std::size_t>(cost.Areas))};
    };
    frame('0');  // the whole panel, once after power-up
    // LCDd's heartbeat changes every eight frames.
    for (int i = 1; i < 8; ++i) frame('0');
    const auto [heartbeat, heartbeatAreas] = frame('0');
    for (int i = 1; i < 8; ++i) frame('0');
    const auto [both, bothAreas] = frame('1');
    c350lcd_backlight(drv, 0);
    const Cost whole = frame('1').first;

    // The same changes as one rectangle around them, and two cells of their own, sent from the
    // picture the panel now shows.
    const FrameBuffer shown{};
    const Cost heartbeatOne = SentApart(system, shown, {Around(heartbeatAreas)});
    const Cost bothOne = SentApart(system, shown, {Around(bothAreas)});
    const FrameRect topRight{91, 1, 96, 8}, bottomLeft{1, 57, 6, 64};
    const Cost cells = SentApart(system, shown, {topRight, bottomLeft});
    c350lcd_close(drv);
    std::filesystem::remove(trace);

    std::printf("LCDd module: what a flush costs at Delay=0, counted on the system calls of direct port I/O\n");
    std::printf("  %-44s %5s %7s %12s %9s %12s\n", "", "areas", "pixels", "port writes", "waits", "link time");
    Print("the heartbeat alone", heartbeat);
    Print("the heartbeat and the bottom-left cell", both);
    Print("a whole-screen change (the backlight off)", whole);
    std::printf("as one rectangle around the changes, as the module sent them before:\n");
    Print("the heartbeat alone", heartbeatOne);
    Print("the heartbeat and the bottom-left cell", bothOne);
    std::printf("for comparison:\n");
    Print("two 6 x 8 cells, each in a window of its own", cells);
    const double writes = static_cast<double>(both.Writes) / static_cast<double>(cells.Writes);
    const double time = both.LinkMs() / cells.LinkMs();
    std::printf("the heartbeat and the bottom-left cell against the two cells: %.2fx the port writes, %.2fx the link "
                "time (goal: at most %.1fx); as one rectangle: %.1fx the port writes\n",
                writes, time, Goal, static_cast<double>(bothOne.Writes) / static_cast<double>(cells.Writes));
    std::printf("  (link time: port writes and reads at 1 us each, and the waits)\n");
    const bool ok = writes <= Goal && time <= Goal && heartbeat.Areas > 0 && whole.Pixels == VisibleWidth * VisibleHeight;
    if (!ok) std::printf("OVER BUDGET\n");
    return ok ? 0 : 1;
}
