// The monitor's live view against the virtual panel: the same sessions give the same glass,
// the same counts and faults, and the timing figures the recorded clock says.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/test_stream.hpp"
#include "tools/monitor/access_stamps.hpp"
#include "tools/monitor/live_panel.hpp"
#include "tools/panel/session.hpp"

namespace {

LiveStatus Play(const std::vector<PortAccess>& accesses, uint64_t ticksPerSecond = 0,
                const std::vector<uint64_t>& ticks = {}) {
    LivePanel panel(ticksPerSecond);
    for (std::size_t i = 0; i < accesses.size(); ++i) panel.Access(accesses[i], i < ticks.size() ? ticks[i] : 0);
    return panel.Snapshot();
}

// A power-up with a start-up picture, then a frame of the whole glass.
TestStream Session(uint32_t portBase) {
    std::vector<uint8_t> picture;
    for (int pair = 0; pair < 51; ++pair) picture.insert(picture.end(), {0xF0, 0x00, 0x0F});
    TestStream stream(portBase, 0x00, 1);
    stream.PowerUp(picture).Window(0xA6, 3, 100, 0, 66);
    for (int i = 0; i < GlassWidth * GlassHeight; ++i) stream.D({static_cast<uint8_t>(i * 7)});
    return stream;
}

TEST(LivePanel, ShowsWhatTheVirtualPanelShowsOnEveryPort) {
    for (const uint32_t port : {0x378u, 0x278u, 0x3BCu, 0xD010u}) {
        SCOPED_TRACE(port);
        const TestStream stream = Session(port);
        const ::Session session = RunSession(stream.Accesses(), port);
        ASSERT_TRUE(session.Faults.Empty());
        const LiveStatus live = Play(stream.Accesses());
        EXPECT_EQ(Visible(live.Glass), session.Frames.back().Pixels);
        EXPECT_EQ(StateText(live.Glass), session.Frames.back().State);
        EXPECT_EQ(live.Bytes, session.Bytes.size());
        EXPECT_EQ(live.Frames, 2u);  // the start-up picture and the frame
        EXPECT_EQ(live.Accesses, std::count_if(stream.Accesses().begin(), stream.Accesses().end(), [](const PortAccess& a) {
                      return a.Kind == AccessKind::Write || a.Kind == AccessKind::Read;  // not the waits
                  }));
        EXPECT_EQ(live.Faults, 0u);
    }
}

TEST(LivePanel, CountsProtocolFaultsAndNamesTheLast) {
    struct Case {
        const char* Name;
        TestStream Stream;
    };
    Case cases[] = {{"wire", TestStream()}, {"controller", TestStream()}, {"both, controller last", TestStream()}};
    cases[0].Stream.PowerUp().C(0x94).Byte(0x0E, 0xA6, 7).C(0xA7);    // a byte short of a clock edge
    cases[1].Stream.PowerUp().C(0x81).D({0x20}).C(0xA6);              // a command cut short
    cases[2].Stream.PowerUp().Byte(0x0E, 0x94, 9).C(0x81).D({0x20}).C(0xA6);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const ::Session session = RunSession(c.Stream.Accesses());
        ASSERT_FALSE(session.Faults.Empty());
        const LiveStatus live = Play(c.Stream.Accesses());
        EXPECT_EQ(live.Faults, session.Faults.Count());
        EXPECT_EQ(live.LastFault, session.Faults.Last().What);
        EXPECT_NE(StatusLines(live).back().find(session.Faults.Last().What), std::string::npos);
    }
}

TEST(LivePanel, MeasuresTheAccessTimeAndTheClock) {
    TestStream stream(0x378, 0x00, 1);  // a delay read after every control write
    stream.PowerUp().C(0x94).C(0xA6);
    std::vector<uint64_t> ticks;  // 1 MHz: two ticks per access, and one access 30 us late
    for (std::size_t i = 0; i < stream.Accesses().size(); ++i) ticks.push_back(2 * i + (i >= 40 ? 30 : 0));
    const LiveStatus live = Play(stream.Accesses(), 1'000'000, ticks);
    ASSERT_TRUE(live.MedianAccessSeconds);
    EXPECT_NEAR(*live.MedianAccessSeconds, 2e-6, 1e-9);
    EXPECT_NEAR(*live.MinAccessSeconds, 2e-6, 1e-9);
    EXPECT_NEAR(*live.MaxAccessSeconds, 32e-6, 1e-9);
    EXPECT_NEAR(*live.HalfPeriodSeconds, 4e-6, 1e-9);  // a control write, its delay read, the next
    EXPECT_EQ(StatusLines(live)[2],
              "median 2.00 us per port access (min 2.00, max 32.00 us); clock half-period 4.00 us, 125.0 kbit/s");

    // Without a clock there is nothing to say yet.
    EXPECT_EQ(StatusLines(Play(stream.Accesses()))[2], "timing: not measured yet");

    // A clock whose reading takes time (the performance counter) says so with its figures.
    LiveStatus slowClock = live;
    slowClock.ClockReadingSeconds = 0.7e-6;
    EXPECT_EQ(StatusLines(slowClock)[2], "median 2.00 us per port access (min 2.00, max 32.00 us, each with the "
                                         "clock's own reading of 0.70 us); clock half-period 4.00 us, 125.0 kbit/s");
}

// The driver's waits reach a port library only as gaps between accesses: they are counted and
// named apart, so that the maximum is a port access's, as the guide's advice on it assumes.
TEST(LivePanel, TheDriversWaitsAreLeftOutOfTheAccessTime) {
    TestStream stream;
    stream.PowerUp().C(0x94);
    const std::vector<PortAccess> reached = stream.Reached();
    std::vector<uint64_t> ticks;  // 1 MHz: a microsecond each, a 2 s wait before access 50, 3 ms before 60
    for (std::size_t i = 0; i < reached.size(); ++i) ticks.push_back(i + (i >= 50 ? 2'000'000 : 0) + (i >= 60 ? 3000 : 0));
    const LiveStatus live = Play(reached, 1'000'000, ticks);
    EXPECT_NEAR(*live.MaxAccessSeconds, 1e-6, 1e-9);
    EXPECT_EQ(live.Pauses, 2u);
    EXPECT_EQ(StatusLines(live)[2], "median 1.00 us per port access (min 1.00, max 1.00 us); clock half-period 1.00 us, "
                                    "500.0 kbit/s; 2 waits of 1 ms or more left out (longest 2000 ms)");
}

// Writes at another port than the one the first write named are counted apart, not as the
// driver's faults, as in the virtual panel's summary.
TEST(LivePanel, WritesToOtherPortsAreNotTheDriversFaults) {
    TestStream stream;
    stream.PowerUp().Write(0x27A, 0).Write(0x278, 1).C(0x94);
    const LiveStatus live = Play(stream.Accesses());
    EXPECT_EQ(live.Faults, 0u);
    EXPECT_EQ(live.OtherPortWrites, 2u);
    EXPECT_TRUE(StatusLines(live)[1].ends_with(", 2 writes to other ports")) << StatusLines(live)[1];
}

// The window is made as wide as these lines: no line it may show later is longer, figure for
// figure (digits are as wide as each other in its font).
TEST(LivePanel, TheWidestLinesHoldEveryLineShown) {
    TestStream faulty;
    faulty.PowerUp().C(0x5C).C(0x42).Write(0x37A, 0x0C);
    for (const auto& [name, status] : std::vector<std::pair<std::string, LiveStatus>>{
             {"clean", Play(Session(0x378).Accesses(), 1'000'000, std::vector<uint64_t>(200'000, 0))},
             {"faulty", Play(faulty.Accesses())}}) {
        SCOPED_TRACE(name);
        LiveStatus slow = status;
        slow.MedianAccessSeconds = slow.MinAccessSeconds = slow.MaxAccessSeconds = slow.HalfPeriodSeconds = 999.99e-6;
        slow.Pauses = 123'456;
        slow.LongestPauseSeconds = 86'400;
        slow.ClockReadingSeconds = 0.7e-6;
        const std::vector<std::string> widest = WidestStatusLines(slow);
        const std::vector<std::string> shown = StatusLines(slow);
        ASSERT_EQ(widest.size(), shown.size());
        for (std::size_t i = 1; i < shown.size(); ++i) EXPECT_LE(shown[i].size(), widest[i].size()) << shown[i];
    }
}

// A clock dearer than the port is read once a byte, at the data-register write; the other
// records carry its time. The figures are the same as with every access timed, where the port
// keeps its pace: each byte's time is shared among its accesses.
TEST(LivePanel, AClockReadOnceAByteGivesTheSameFigures) {
    TestStream stream(0x378, 0x00, 1);  // a delay read after every control write
    stream.PowerUp().C(0x94).C(0xA6).D({0x12, 0x34});
    AccessStamps cheap(0), dear(1e-6);
    EXPECT_TRUE(cheap.EveryAccess());
    EXPECT_FALSE(dear.EveryAccess());
    std::vector<PortAccess> sparse;
    std::vector<uint64_t> sparseTicks, denseTicks;
    std::size_t readings = 0, dataWrites = 0;
    for (std::size_t i = 0; i < stream.Accesses().size(); ++i) {
        const PortAccess& a = stream.Accesses()[i];
        uint64_t ticks = 0;
        sparse.push_back(dear.Stamp(a.Kind, a.Port, a.Value, [&] { return ++readings, 2 * i; }, ticks));
        sparseTicks.push_back(ticks);
        denseTicks.push_back(2 * i);  // 1 MHz: two ticks per access
        dataWrites += a.Kind == AccessKind::Write && a.Port == 0x378;
    }
    EXPECT_EQ(readings, dataWrites);  // once a byte, and at each plain data-register write
    const LiveStatus dense = Play(stream.Accesses(), 1'000'000, denseTicks), once = Play(sparse, 1'000'000, sparseTicks);
    ASSERT_TRUE(once.MedianAccessSeconds && once.HalfPeriodSeconds);
    EXPECT_NEAR(*once.MedianAccessSeconds, *dense.MedianAccessSeconds, 1e-9);
    EXPECT_NEAR(*once.HalfPeriodSeconds, *dense.HalfPeriodSeconds, 1e-9);
    const ::Session session = RunSession(sparse, 0x378, sparseTicks, 1'000'000);
    ASSERT_TRUE(session.Clock);
    EXPECT_NEAR(session.Clock->MedianAccessSeconds, 2e-6, 1e-9);
    EXPECT_NEAR(session.Clock->HalfPeriodSeconds, 4e-6, 1e-9);
    LiveStatus shown = once;
    shown.ClockReadingSeconds = 1e-6;
    shown.ClockOncePerByte = true;
    EXPECT_NE(StatusLines(shown)[2].find("each byte's time with one clock reading of 1.00 us"), std::string::npos);
}

TEST(LivePanel, StatusLinesBeforeAnythingAndWithRefusedAccesses) {
    LivePanel panel(0);
    panel.Refused();
    const std::vector<std::string> lines = StatusLines(panel.Snapshot());
    EXPECT_EQ(lines[1], "0 bytes, 0 frames, 0 port accesses, 1 refused by the port library");
    EXPECT_EQ(lines[3], "no protocol faults");
}

TEST(TimeHistogram, MedianToTenNanosecondsAndLongTimesInTheLastBucket) {
    TimeHistogram h;
    for (const double s : {1.004e-6, 0.996e-6, 1e-6, 5e-6, 1.0}) h.Add(s);
    EXPECT_NEAR(h.Median(), 1e-6, 1e-12);
    EXPECT_EQ(h.Min(), 0.996e-6);
    EXPECT_EQ(h.Max(), 1.0);  // exact, though its bucket is the last one
    TimeHistogram slow;
    for (int i = 0; i < 3; ++i) slow.Add(1.0);
    EXPECT_NEAR(slow.Median(), 4095 * 10e-9, 1e-12);  // beyond the histogram: its end
    // Pauses past what an index holds count in the last bucket too (in a 32-bit monitor 43 s is
    // already past it; here 1e12 s is): clamped before the conversion, which would be undefined.
    TimeHistogram paused;
    for (const double s : {43.0, 1e12, 1e300}) paused.Add(s);
    EXPECT_NEAR(paused.Median(), 4095 * 10e-9, 1e-12);
    EXPECT_EQ(paused.Max(), 1e300);
}

}  // namespace
