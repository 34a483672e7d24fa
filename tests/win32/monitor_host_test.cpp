// The monitor port library between the driver and a "real" one (our stand-in, renamed
// dlportio_real.dll), with its window on an X display: what reaches the real library, what the
// trace holds and how it survives a kill, the window's pixels and lines, the clock, refused
// accesses, and unloading with the window open.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>

#include "tests/win32/harness.hpp"
#include "tests/win32/monitor_support.hpp"
#include "tools/monitor/live_panel.hpp"
#include "tools/panel/drawing.hpp"
#include "tools/panel/session.hpp"

namespace {

// In the 32-bit monitor a count of size_t wraps after 2^32 accesses, an hour or two of streaming
// at a million a second: every count the window shows holds more.
template <typename Count>
constexpr bool HoldsPast32Bits = std::numeric_limits<Count>::max() > UINT32_MAX;
static_assert(HoldsPast32Bits<decltype(LiveStatus::Accesses)> && HoldsPast32Bits<decltype(LiveStatus::Refused)> &&
              HoldsPast32Bits<decltype(LiveStatus::Bytes)> && HoldsPast32Bits<decltype(LiveStatus::Frames)> &&
              HoldsPast32Bits<decltype(LiveStatus::Faults)>);

// The first `count` writes and the accesses among them.
std::vector<PortAccess> UpToWrite(const std::vector<PortAccess>& accesses, uint32_t writes) {
    std::vector<PortAccess> kept;
    for (const PortAccess& a : accesses) {
        if (writes == 0) break;
        kept.push_back(a);
        if (a.Kind == AccessKind::Write) --writes;
    }
    return kept;
}

TEST(MonitorHostTest, ForwardsEveryAccessRecordsItInTimeAndUnloadsWithTheWindowOpen) {
    MonitoredDriver monitored(L"c350lcd-monitor-forwarding");
    ASSERT_NE(monitored.Driver, nullptr);
    ASSERT_EQ(GetProcAddress(GetModuleHandleA("DLPORTIO.DLL"), "Standin_Log"), nullptr)
        << "DLPORTIO.DLL is not the monitor";
    monitored.Session(true);
    const std::vector<PortAccess> reached = monitored.Reached();
    ASSERT_FALSE(reached.empty()) << "nothing reached the real library";

    // The window is open, says what it forwards to and where the trace is, and goes with the library.
    HWND window = nullptr;
    const std::string counted = ", " + std::to_string(reached.size()) + " port accesses";
    const std::vector<std::string> lines =
        ShownLines(window, [&](const std::vector<std::string>& l) { return CountsLine(l).ends_with(counted); });
    ASSERT_EQ(lines.size(), 6u) << "no window, or not counting " << counted;
    const std::string real = Utf8Of(ProgramFolder()) + "dlportio_real.dll";
    EXPECT_EQ(lines[0], "forwarding to " + real);
    const std::string tracePath = Utf8Of(monitored.Folder.Newest());
    EXPECT_EQ(lines[1], "trace: " + tracePath + " (up to 1024 MB)");
    ASSERT_TRUE(monitored.Unload()) << "the monitor is still loaded";
    EXPECT_EQ(MonitorWindow(), nullptr);

    const TraceContents trace = monitored.Trace();
    ASSERT_EQ(trace.Error, "");
    EXPECT_EQ(trace.Accesses, reached);
    ASSERT_TRUE(trace.Timed());
    EXPECT_TRUE(std::is_sorted(trace.Ticks.begin(), trace.Ticks.end())) << "time went backwards";
    EXPECT_EQ(trace.Flags, TraceFinished);
    EXPECT_EQ(TraceNotes(trace).front(), lines[0]);

    // What the driver sent: contrast, power-up with the start-up picture, a frame, shut-down.
    const ::Session session = RunSession(trace.Accesses, 0x378, trace.Ticks, trace.TicksPerSecond);
    EXPECT_TRUE(session.Faults.Empty());
    EXPECT_NE(session.Frames.back().State.find("display off"), std::string::npos) << session.Frames.back().State;
}

TEST(MonitorHostTest, WindowShowsTheVirtualPanelsFrame) {
    MonitoredDriver monitored(L"c350lcd-monitor-window");
    ASSERT_NE(monitored.Driver, nullptr);
    monitored.Session(false);
    const ::Session session = RunSession(monitored.Reached());
    ASSERT_TRUE(session.Faults.Empty());
    const Image expected = Enlarge(session.Frames.back().Pixels, DefaultScale);

    HWND window = nullptr;
    const std::vector<std::string> lines = ShownLines(window);
    ASSERT_EQ(lines.size(), 6u);
    Image shown;
    const bool same = WaitFor([&] {
        shown = ReadWindowPixels(window, expected.Width, expected.Height);
        return shown == expected;
    });
    if (!same) {
        int differ = 0;
        for (int y = 0; y < expected.Height; ++y)
            for (int x = 0; x < expected.Width; ++x) differ += !(shown.At(x, y) == expected.At(x, y));
        ADD_FAILURE() << differ << " of the window's pixels differ from the virtual panel's frame";
    }
    // Its lines: the real library, the trace, then the live panel's. Where the performance
    // counter is the clock (as the trace's note says), the timing line says what reading it costs.
    EXPECT_EQ(lines[2], session.Frames.back().State);
    EXPECT_TRUE(lines[4].starts_with("median ")) << lines[4];
    EXPECT_EQ(lines[5], "no protocol faults");
    ASSERT_TRUE(monitored.Unload());
    const std::vector<std::string> notes = TraceNotes(monitored.Trace());
    ASSERT_GE(notes.size(), 2u);
    EXPECT_EQ(notes[1].starts_with("clock: the performance counter"),
              lines[4].find(" clock reading of ") != std::string::npos || lines[4].find(" clock's own reading of ") != std::string::npos)
        << notes[1] << "\n" << lines[4];
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
    return values[values.size() / 2];
}

struct Measured {
    double Monitor = 0;  // the median time per access by the monitor's clock
    double Standin = 0;  // the same by the stand-in's own clock, where accesses took time
};

// The session with each access made to take `costNs` more in the real library.
Measured MeasureSession(uint32_t costNs) {
    MonitoredDriver monitored(L"c350lcd-monitor-clock", L"off");
    if (monitored.Driver == nullptr) return {};
    const auto setCost = Export<StandinSetAccessCostFn>(monitored.Real, "Standin_SetAccessCost");
    setCost(costNs);
    monitored.Session(false);
    setCost(0);
    Measured measured;
    int64_t perSecond = 0;
    const int64_t* times = Export<StandinTimesFn>(monitored.Real, "Standin_Times")(&perSecond);
    const std::vector<PortAccess> reached = monitored.Reached();
    std::vector<double> steps;
    for (std::size_t i = 1; i < reached.size(); ++i) {
        if (times[i - 1] && times[i]) steps.push_back(static_cast<double>(times[i] - times[i - 1]) / perSecond);
    }
    measured.Standin = Median(steps);
    monitored.Unload();
    // As recorded: which records carry a time read from the clock matters here.
    const TraceContents trace = DecodeTrace(FileBytes(monitored.Folder.Newest()));
    if (!trace.Timed()) return {};
    const ::Session session = RunSession(trace.Accesses, 0x378, trace.Ticks, trace.TicksPerSecond);
    if (session.Clock) measured.Monitor = session.Clock->MedianAccessSeconds;
    return measured;
}

TEST(MonitorHostTest, MeasuresAKnownTwoMicrosecondsPerAccess) {
    // The same session twice: with accesses that take nothing beyond their own cost, then with
    // accesses that spend at least 2 us more in the real library. The stand-in times those by
    // the performance counter itself; a busy wait overshoots by up to one reading of it.
    const Measured bare = MeasureSession(0);
    const Measured slow = MeasureSession(2000);
    ASSERT_GT(bare.Monitor, 0);
    ASSERT_GT(slow.Monitor, 0);
    const std::string figures = "bare " + std::to_string(bare.Monitor * 1e6) + " us, slow " +
                                std::to_string(slow.Monitor * 1e6) + " us by the monitor, " +
                                std::to_string(slow.Standin * 1e6) + " us by the stand-in";
    RecordProperty("figures", figures);
    std::printf("%s\n", figures.c_str());
    // Where Wine runs in qemu a clock reading costs about 0.5 us, so the monitor reads it once a
    // byte and shares the byte's time among its accesses: each share then also carries the
    // monitor's own work per access, which the bare session measures. Elsewhere the clock is read
    // at every access and the monitor's figure is the library's own.
    const double own = WineRunsEmulated() ? bare.Monitor : 0.0;
    EXPECT_NEAR(slow.Monitor, slow.Standin, 0.1 * slow.Standin + own) << figures;
    EXPECT_GE(slow.Monitor - bare.Monitor, 1.95e-6) << figures;
}

TEST(MonitorHostTest, KilledHostLeavesACompleteTrace) {
    // The session the killed host runs (monitored_host.cpp), here to its end.
    std::vector<PortAccess> reference;
    {
        MonitoredDriver monitored(L"c350lcd-monitor-reference", L"off");
        ASSERT_NE(monitored.Driver, nullptr);
        monitored.Session(true);
        reference = monitored.Reached();
        ASSERT_TRUE(monitored.Unload());
    }
    ScratchFolder traces(TempFolder() + L"c350lcd-monitor-killed");
    const Setting traceSetting(L"C350LCD_TRACE", traces.Path());
    constexpr uint32_t KillAfterWrite = 5000;  // inside the start-up picture
    std::string out;
    ASSERT_EQ(RunProgram(ProgramFolder(), L"monitored_host.exe kill " + std::to_wstring(KillAfterWrite), out), 99u)
        << "the host was not killed where it was meant to be";

    const TraceContents trace = traces.NewestTrace();
    ASSERT_EQ(trace.Error, "");
    EXPECT_TRUE(trace.Timed());
    // Every access up to and including the write during which the host died.
    EXPECT_EQ(trace.Accesses, UpToWrite(reference, KillAfterWrite + 1));
    EXPECT_EQ(trace.Flags, 0u) << "a killed host cannot have finished its trace";
}

// An access the real library refuses: faulted in the trace, and the driver's per-bit guard
// absorbs the same exception as without the monitor.
TEST(MonitorExceptionTest, RefusedAccessIsFaultedInTheTraceAndReachesTheDriver) {
    MonitoredDriver monitored(L"c350lcd-monitor-refused", L"off");
    ASSERT_NE(monitored.Driver, nullptr);
    monitored.Session(false);
    const Standin real = monitored.RealLibrary();
    real.Reset();
    constexpr uint32_t Refused = 10;
    real.SetFaults(StandinFaultPicked, 0, [](uint32_t, uint8_t, uint32_t index, void*) { return index == Refused; },
                   nullptr);
    DRIVER_ENTRY(monitored.Driver, LCD_SendToGfxMemory)(const_cast<uint8_t*>(MonitoredPicture().data()), 0, 0, 3, 0, 1);
    const std::vector<PortAccess> reached = monitored.Reached();
    real.SetFaults(StandinFaultNone, 0, nullptr, nullptr);
    ASSERT_TRUE(monitored.Unload());

    const TraceContents trace = monitored.Trace();
    ASSERT_EQ(trace.Error, "");
    // The stand-in marks the access it refused; the monitor's trace, from its own view, the same.
    const std::vector<PortAccess> tail(trace.Accesses.end() - static_cast<std::ptrdiff_t>(reached.size()),
                                       trace.Accesses.end());
    EXPECT_EQ(tail, reached);
    const auto faulted = std::count_if(trace.Accesses.begin(), trace.Accesses.end(),
                                       [](const PortAccess& a) { return a.Flags & AccessFaulted; });
    EXPECT_EQ(faulted, 1);
}

}  // namespace

// Our own main: the output unbuffered, so that a lost process still shows how far it got, and
// the process ended straight after the tests: where Wine runs emulated, a process that has
// shown windows can crash in Wine's own clean-up after main returns.
int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(result));
    return result;
}
