// Whole sessions: protocol faults with their positions, frames, per-call statistics, summary.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>

#include "decoder/controller_model.hpp"
#include "tests/test_stream.hpp"
#include "tools/panel/session.hpp"

namespace {

std::string Fixed3(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

constexpr uint32_t GetInfo = 4, CleanUp = 6, Init = 7, SendToGfxMemory = 11;
constexpr std::size_t AccessesPerByte = 17;  // framing write and two control writes per bit

struct FaultCase {
    const char* Name;
    std::function<std::size_t(TestStream&)> Send;  // returns where the fault is to be reported
    const char* Fault;
};

const FaultCase FaultCases[] = {
    {"missing clock edge", [](TestStream& s) { s.C(0x94).Byte(0x0E, 0xA6, 7); return s.Next(); },
     "byte with missing clock edges: 7 of 8"},
    {"extra clock edge", [](TestStream& s) { return s.Byte(0x0E, 0x94, 9).Last(); },
     "extra clock edges after a byte"},
    {"data with no command before it", [](TestStream& s) { return s.D({0x01}).Last(); },
     "data 0x01 with no command before it"},
    {"control bits 2-3 not zero", [](TestStream& s) { return s.C(0x94).Write(0x37A, 0x08).Last(); },
     "control bits 2 and 3 not zero: 0x08"},
    {"write to another port", [](TestStream& s) { return s.Write(0x379, 0x00).Last(); },
     "neither data nor control register"},
    // The decoder's own rules: the data line must hold still while the clock takes the bit, the
    // clock means nothing while reset is held, and a reset forgets every command before it.
    {"serial data changing on the clock edge",
     [](TestStream& s) {
         s.C(0x94).DataRegister(0x0E).Write(0x37A, 3);     // set up a 0...
         const std::size_t at = s.Write(0x37A, 0).Last();  // ...and complete a 1: bit 7 of C AF
         for (int bit = 6; bit >= 0; --bit) {
             const bool one = 0xAF & (1 << bit);
             s.Write(0x37A, one ? 2 : 3).Write(0x37A, one ? 0 : 1);
         }
         return at;
     },
     "serial data changed on the clock edge"},
    {"clock edges while reset is held",
     [](TestStream& s) {
         s.C(0x94).Byte(0x0D, 0x55);  // a data byte clocked with the reset line low
         return s.Next() - 15;        // its first clock edge
     },
     "clock edges while the reset line is low: the panel ignores them"},
    {"data after a reset with no command since",
     [](TestStream& s) { return s.C(0x94).DataRegister(0x0C).DataRegister(0x0E).D({0x07}).Last(); },
     "data 0x07 with no command before it"},
    {"unknown command", [](TestStream& s) {
         const std::size_t at = s.C(0x42).Last();
         s.D({0x01});  // its parameter means nothing and is not reported again
         return at;
     },
     "unknown command 42"},
    {"too few parameters", [](TestStream& s) { return s.C(0x15).D({0x03}).C(0xAF).Last(); },
     "command 15 got 1 of 2 parameters"},
    {"parameters cut off by the end", [](TestStream& s) { s.C(0x81).D({0x20}); return s.Next(); },
     "command 81 got 1 of 2 parameters"},
    {"too many parameters", [](TestStream& s) { return s.C(0xA6).D({0x01}).Last(); },
     "data 01 beyond the 0 parameters of command A6"},
    {"unknown data format", [](TestStream& s) { return s.C(0xBC).D({0x00, 0x02, 0x03}).Last(); },
     "data format BC 00 02 03 is not one this panel model knows"},
    {"colour level wider than 4 bits",
     [](TestStream& s) {
         s.C(0xCE);
         for (int i = 0; i < 19; ++i) s.D({0x00});
         return s.D({0x10}).Last();
     },
     "colour level 10 is wider than 4 bits"},
    {"memory write ends inside a pixel pair",
     [](TestStream& s) {
         s.C(0xBC).D({0x00, 0x01, 0x02}).C(0x15).D({0x00, 0x00}).C(0x75).D({0x00, 0x00});
         return s.C(0x5C).D({0xAB, 0xCD}).C(0xAF).Last();
     },
     "memory write ended inside a pixel pair (2 of 3 bytes)"},
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.Name; }  // ctest's name for the case
class SessionFaults : public testing::TestWithParam<FaultCase> {};

TEST_P(SessionFaults, AreReportedOnceWhereTheyHappen) {
    TestStream stream;
    const std::size_t position = GetParam().Send(stream);
    const Session session = RunSession(stream.Accesses());
    ASSERT_EQ(session.Faults.Count(), 1u);
    EXPECT_NE(session.Faults.Listed()[0].What.find(GetParam().Fault), std::string::npos) << session.Faults.Listed()[0].What;
    EXPECT_EQ(session.Faults.Listed()[0].Position, position);
}

INSTANTIATE_TEST_SUITE_P(Table, SessionFaults, testing::ValuesIn(FaultCases),
                         [](const testing::TestParamInfo<FaultCase>& param) {
                             std::string name = param.param.Name;
                             for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

std::vector<std::string> Captions(const Session& session) {
    std::vector<std::string> captions;
    for (const Frame& frame : session.Frames) captions.push_back(frame.Caption);
    return captions;
}

TEST(Session, CapturesFramesPerCallAndTheStartupPicture) {
    // A one-row start-up picture: red and blue pixels in turn, 102 of them.
    std::vector<uint8_t> picture;
    for (int pair = 0; pair < 51; ++pair) picture.insert(picture.end(), {0xF0, 0x00, 0x0F});
    std::vector<uint8_t> pixels(GlassWidth * GlassHeight);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7);

    TestStream stream(0x378, 0x00, 1);
    stream.Mark(GetInfo).Mark(Init).PowerUp(picture);
    for (int repeat = 0; repeat < 2; ++repeat) {
        stream.Mark(SendToGfxMemory).Window(0xA6, 3, 100, 0, 66);
        for (const uint8_t pixel : pixels) stream.D({pixel});
    }
    stream.Mark(CleanUp).C(0xAE).C(0x95).C(0xD2).C(0x20).D({0x00}).C(0xD6).C(0x81).D({0x00, 0x00});
    stream.Write(0x37A, 3).DataRegister(0x00);

    const Session session = RunSession(stream.Accesses());
    EXPECT_TRUE(session.Faults.Empty());

    // The end of LCD_Init looks exactly like its start-up picture, and the second transfer
    // like the first: those frames are left out.
    EXPECT_EQ(Captions(session),
              (std::vector<std::string>{"1 DLL_GetInfo", "2 LCD_Init: start-up picture", "3 LCD_SendToGfxMemory",
                                        "5 LCD_CleanUp"}));
    const Frame& before = session.Frames[0];
    EXPECT_EQ(before.State, "display off, mode not set, contrast not set, 6566 pixels unwritten");

    const Frame& startup = session.Frames[1];
    EXPECT_TRUE(startup.StartupPicture);
    EXPECT_EQ(startup.DelayMs, 2000u);
    EXPECT_EQ(startup.Pixels.At(0, 0), (Rgb{0, 0, 255})) << "visible column 0 is picture pixel 3";
    EXPECT_EQ(startup.Pixels.At(1, 0), (Rgb{255, 0, 0}));
    EXPECT_EQ(startup.Pixels.At(0, 1), (Rgb{0, 0, 0}));
    EXPECT_EQ(startup.State, "display on, mode A7, contrast 20 05, 6468 pixels unwritten");

    EXPECT_FALSE(session.Frames[2].StartupPicture);
    EXPECT_EQ(session.Frames[2].State, "display on, mode A6, contrast 20 05");
    EXPECT_EQ(session.Frames.back().State,
              "in reset, display off, mode not set, contrast not set, 6566 pixels unwritten");

    ASSERT_EQ(session.Calls.size(), 5u);
    const CallStats& transfer = session.Calls[2];
    EXPECT_EQ(transfer.Label(), "3 LCD_SendToGfxMemory");
    EXPECT_EQ(transfer.CommandBytes, 4u);
    EXPECT_EQ(transfer.DataBytes, 4 + pixels.size());
    const std::size_t bytes = transfer.CommandBytes + transfer.DataBytes;
    EXPECT_EQ(transfer.PortWrites, AccessesPerByte * bytes);
    EXPECT_EQ(transfer.PortReads, 16 * bytes);
    EXPECT_EQ(transfer.WaitMs, 2u);
    EXPECT_DOUBLE_EQ(transfer.LinkSeconds(), (transfer.PortWrites + transfer.PortReads) * 1e-6);
    EXPECT_EQ(session.Calls[4].Label(), "5 LCD_CleanUp");
    EXPECT_EQ(session.Calls[4].PortWrites, AccessesPerByte * 9 + 2);
}

// A real machine's trace has no marks and no waits: frames come from the wire itself.
TEST(Session, UnmarkedTraceGetsAFramePerMemoryWrite) {
    const std::vector<uint8_t> picture(153, 0x0F);  // one row of the packed picture
    TestStream stream;
    stream.PowerUp(picture);
    for (const uint8_t colour : {0xE0, 0x1C}) {  // all red, then all green
        stream.Window(0xA6, 3, 100, 0, 66);
        for (int i = 0; i < GlassWidth * GlassHeight; ++i) stream.D({colour});
    }
    stream.C(0xAE);
    const Session session = RunSession(stream.Accesses());
    EXPECT_TRUE(session.Faults.Empty());

    // The end of the power-up looks like its start-up picture and is left out; the memory
    // writes are taken when the next command comes, the last one before the display goes off.
    const std::vector<std::string> captions = Captions(session);
    ASSERT_EQ(captions.size(), 4u);
    EXPECT_EQ(captions[0].rfind("start-up picture at access ", 0), 0u) << captions[0];
    EXPECT_TRUE(session.Frames[0].StartupPicture);
    EXPECT_EQ(session.Frames[0].DelayMs, 2000u);
    const struct {
        std::size_t frame;
        Rgb everywhere;
    } transfers[] = {{1, {255, 0, 0}}, {2, {0, 255, 0}}};
    for (const auto& t : transfers) {
        EXPECT_EQ(captions[t.frame].rfind("memory write ending at access ", 0), 0u) << captions[t.frame];
        EXPECT_TRUE(session.Frames[t.frame].Pixels == Image(GlassWidth, GlassHeight, t.everywhere));
    }
    EXPECT_EQ(session.Frames[3].State, "display off, mode A6, contrast 20 05");
    EXPECT_EQ(captions[3], "end of trace");  // not call 0's label: the calls are unknown here
}

TEST(Session, AccessesBeforeAnyMarkFormCallZero) {
    TestStream stream;
    stream.PowerUp().Mark(99);
    const Session session = RunSession(stream.Accesses());
    ASSERT_EQ(session.Calls.size(), 2u);
    EXPECT_EQ(session.Calls[0].Label(), "0 before any call");
    EXPECT_EQ(session.Calls[1].Label(), "1 entry point 99");
    EXPECT_EQ(Captions(session), (std::vector<std::string>{"0 before any call"}));

    const Session empty = RunSession({});
    EXPECT_TRUE(empty.Calls.empty());
    EXPECT_EQ(Captions(empty), (std::vector<std::string>{"end of trace"}));
}

TEST(Session, SummaryListsCallsAndFaults) {
    TestStream stream;
    stream.Mark(Init).C(0x94);
    EXPECT_EQ(Summary(RunSession(stream.Accesses()), std::vector<std::string>{"frame-001.png"}),
              "trace: 18 accesses, port base 0x378\n"
              "\n"
              "calls:\n"
              "  1 LCD_Init: 1 command byte, 0 data bytes, 17 port writes, 0 port reads, link 0.017 ms\n"
              "total: 1 call, 1 command byte, 0 data bytes, 17 port writes, 0 port reads, 0 faulted accesses, "
              "waits 0 ms, link 0.017 ms\n"
              "\n"
              "frames:\n"
              "  frame-001.png  1 LCD_Init: display off, mode not set, contrast not set, 6566 pixels unwritten\n"
              "\n"
              "protocol faults: none\n");

    const std::size_t at = stream.C(0x42).Last();
    const std::string faulty = Summary(RunSession(stream.Accesses()), {});
    const std::string expected = "protocol faults: 1 in what the driver sent, from access " + std::to_string(at) +
                                 " to access " + std::to_string(at) + "\n  at access " + std::to_string(at) +
                                 " (call 1 LCD_Init): unknown command 42\n";
    EXPECT_TRUE(faulty.ends_with(expected)) << faulty;

    // Garbage on the wire for long: every fault counted, the first ones and the last listed.
    for (int i = 0; i < 1000; ++i) stream.C(0x42);
    const std::size_t last = stream.Last();
    const std::string flooded = Summary(RunSession(stream.Accesses()), {});
    const std::size_t listed = flooded.find("protocol faults: 1001 in what the driver sent, from access " +
                                            std::to_string(at) + " to access " + std::to_string(last) + "\n");
    ASSERT_NE(listed, std::string::npos) << flooded;
    EXPECT_EQ(std::count(flooded.begin() + static_cast<std::ptrdiff_t>(listed), flooded.end(), '\n'),
              1 + static_cast<std::ptrdiff_t>(FaultsListed) + 1);
    EXPECT_TRUE(flooded.ends_with("  ... 981 more; the last at access " + std::to_string(last) +
                                  " (call 1 LCD_Init): unknown command 42\n"))
        << flooded.substr(flooded.size() - 200);
}

// A trace with the machine's own time: 1 us a port access, 2 us with the delay read, and the
// host's pause between two calls.
TEST(Session, TimedTraceGetsItsTimingLine) {
    TestStream stream(0x378, 0x00, 1);  // one delay read after every control write
    stream.Mark(Init).C(0x94).C(0xD1);
    const std::size_t second = stream.Next();
    stream.Mark(SendToGfxMemory).C(0xA6);
    std::vector<uint64_t> ticks;  // a clock of 1 MHz
    uint64_t now = 0;
    for (std::size_t i = 0; i < stream.Accesses().size(); ++i) {
        now += i == second ? 5000 : 1;  // 5 ms before the second call's mark
        ticks.push_back(now);
    }
    const Session session = RunSession(stream.Accesses(), 0x378, ticks, 1'000'000);
    ASSERT_TRUE(session.Clock);
    EXPECT_DOUBLE_EQ(session.Clock->MedianAccessSeconds, 1e-6);
    EXPECT_DOUBLE_EQ(session.Clock->HalfPeriodSeconds, 2e-6);  // a control write, then its delay read
    EXPECT_DOUBLE_EQ(session.Clock->LongestGaps.front().Seconds, 5e-3);
    EXPECT_EQ(session.Clock->LongestGaps.front().Position, second);
    const std::string summary = Summary(session, {});
    EXPECT_NE(summary.find("\ntiming: median 1.00 us per port access (min 1.00, max 1.00 us); clock half-period "
                           "2.00 us, 250.0 kbit/s;"),
              std::string::npos)
        << summary;
    EXPECT_NE(summary.find("5.000 ms before access " + std::to_string(second)), std::string::npos) << summary;
    // Each call took its own accesses' time, not the host's pause after it.
    EXPECT_NE(summary.find("1 LCD_Init: 2 command bytes, 0 data bytes, 34 port writes, 32 port reads, link 0.066 ms"
                           ", took " + Fixed3((ticks[second - 1] - ticks[0]) / 1e3) + " ms\n"),
              std::string::npos)
        << summary;

    // Without time, no such line.
    EXPECT_EQ(Summary(RunSession(stream.Accesses()), {}).find("timing:"), std::string::npos);
}

// A trace recorded where no port was behind it (LCDd's Trace= alone) has times, but they are
// how fast the accesses were made: no bit rate is made of them. A monitor's trace has no calls
// and holds the driver's waits as gaps: they are pauses, not an access's time.
TEST(Session, TimesOfNoPortAndPausesAreNotAPortsSpeed) {
    TestStream stream;
    stream.PowerUp().C(0xA6);
    const std::vector<PortAccess> unmarked = stream.Reached();
    std::vector<uint64_t> ticks;  // 1 MHz: a microsecond each, and 2 s before access 100
    for (std::size_t i = 0; i < unmarked.size(); ++i) ticks.push_back(i + (i >= 100 ? 2'000'000 : 0));
    Session session = RunSession(unmarked, 0x378, ticks, 1'000'000);
    const std::string port = Summary(session, {});
    EXPECT_NE(port.find("\ntiming: median 1.00 us per port access (min 1.00, max 1.00 us); clock half-period 1.00 us, "
                        "500.0 kbit/s;"),
              std::string::npos)
        << port;
    EXPECT_NE(port.find("; 1 pauses of 1 ms or more left out (the driver's waits, the host between calls); longest "
                        "gaps: 2000.001 ms before access 100,"),
              std::string::npos)
        << port;

    session.NoPort = true;
    const std::string none = Summary(session, {});
    EXPECT_NE(none.find("\ntiming: no port was behind this trace, so these are not a port's times: median 1.00 us "
                        "from one access to the next (min 1.00, max 1.00 us);"),
              std::string::npos)
        << none;
    EXPECT_EQ(none.find("kbit/s"), std::string::npos) << none;
    EXPECT_EQ(none.find("per port access"), std::string::npos) << none;
}

// However many faults, the summary lists the first ones, then how many more and where the last
// is; writes to other ports are one line per port base, never one per write.
TEST(Session, AMillionFaultsMakeASummaryAPersonCanRead) {
    constexpr std::size_t Many = 1'000'000;
    TestStream stream;
    stream.C(0x94);
    const std::size_t first = stream.Next();
    for (std::size_t i = 0; i < Many; ++i) stream.Write(0x37A, 0x08);  // control bits 2 and 3 set, each a fault
    constexpr std::size_t Elsewhere = 1000;
    for (std::size_t i = 0; i < Elsewhere; ++i) stream.Write(0x27A, 0x02);  // another port's traffic
    const Session session = RunSession(stream.Accesses(), 0x378);
    const std::string summary = Summary(session, {});
    EXPECT_LT(std::count(summary.begin(), summary.end(), '\n'), 50) << summary.substr(0, 2000);
    const std::string last = std::to_string(first + Many - 1);
    EXPECT_NE(summary.find("\nprotocol faults: 1000000 in what the driver sent, from access " + std::to_string(first) +
                           " to access " + last + "\n  at access " + std::to_string(first) +
                           " (call 0 before any call): control bits 2 and 3 not zero: 0x08\n"),
              std::string::npos)
        << summary;
    EXPECT_TRUE(summary.ends_with("\n  ... 999980 more; the last at access " + last +
                                  " (call 0 before any call): control bits 2 and 3 not zero: 0x08\n"))
        << summary.substr(summary.size() - 500);
    EXPECT_NE(summary.find("\nwrites to other ports: 1000 writes to other ports than 0x378 and 0x37A: not this "
                           "driver's wire to the panel\n  port base 0x278: 1000 writes, from access " +
                           std::to_string(first + Many) + " to access " + std::to_string(stream.Last()) + "\n"),
              std::string::npos)
        << summary;
}

// The frames per second a call's link time gives, only for a call that sent pixels: a settings
// call's few bytes are no frame.
TEST(Session, FramesPerSecondOnlyForACallThatSentPixels) {
    TestStream stream;
    stream.Mark(5).C(0x81).D({0x20, 0x05});                                     // the contrast: no pixels
    stream.Mark(11).Window(0xA6, 3, 3, 0, 0).D({0xE0});                        // one pixel
    stream.Mark(11).Window(0xA6, 3, 3, 0, 0);                                   // a window, no pixel
    const std::string summary = Summary(RunSession(stream.Accesses()), {});
    const struct {
        const char* Call;
        bool Rate;
    } cases[] = {{"\n  1 LCD_SetIOPropertys: ", false}, {"\n  2 LCD_SendToGfxMemory: ", true},
                 {"\n  3 LCD_SendToGfxMemory: ", false}};
    for (const auto& c : cases) {
        const std::size_t at = summary.find(c.Call);
        ASSERT_NE(at, std::string::npos) << c.Call << summary;
        const std::string line = summary.substr(at + 1, summary.find('\n', at + 1) - at - 1);
        EXPECT_EQ(line.find(" frames/s)") != std::string::npos, c.Rate) << line;
    }
}

// A made-up trace that writes to every I/O port base and to a million addresses beyond them:
// the counts take one slot per I/O port base at most, each write finds its slot without a
// search, and the summary says how many bases there were, the busiest first, and how many
// writes went beyond the I/O ports.
TEST(Session, ATraceWritingToAMillionPortBasesIsCountedInBoundedMemory) {
    constexpr uint32_t IoBases = BeyondIoPorts / 4;
    constexpr std::size_t Beyond = 1'000'000;
    std::vector<PortAccess> accesses;
    accesses.reserve(IoBases + Beyond + 100);
    for (uint32_t base = 0; base < BeyondIoPorts; base += 4) accesses.push_back({AccessKind::Write, 0, 0, base});
    for (std::size_t i = 0; i < 100; ++i) accesses.push_back({AccessKind::Write, 0, 0, 0x27A});  // the busiest
    const std::size_t firstBeyond = accesses.size();
    for (std::size_t i = 0; i < Beyond; ++i) {
        accesses.push_back({AccessKind::Write, 0, 0, BeyondIoPorts + static_cast<uint32_t>(i) * 4});
    }
    const Session session = RunSession(accesses, 0x378);
    ASSERT_EQ(session.OtherPorts.size(), IoBases - 1);  // every I/O base but the session's own
    EXPECT_EQ(session.OtherPorts.front().Base, 0x278u);
    EXPECT_EQ(session.OtherPorts.front().Writes, 101u);
    EXPECT_EQ(session.BeyondIo.Writes, Beyond);
    const std::string summary = Summary(session, {});
    EXPECT_LT(std::count(summary.begin(), summary.end(), '\n'), 60);
    EXPECT_NE(summary.find("\nwrites to other ports: " + std::to_string(IoBases - 2 + 101 + Beyond) +
                           " writes to other ports than 0x378 and 0x37A: not this driver's wire to the panel\n"
                           "  port base 0x278: 101 writes, from access 158 to access " +
                           std::to_string(firstBeyond - 1) + "\n  port base 0x0: 1 write, from access 0 to access 0\n"),
              std::string::npos)
        << summary.substr(0, 3000);
    EXPECT_NE(summary.find("\n  and 16375 more port bases (16383 in all)\n  beyond the I/O ports (0x10000 and up, "
                           "where no port is), together: 1000000 writes, from access " +
                           std::to_string(firstBeyond) + " to access " + std::to_string(accesses.size() - 1) + "\n"),
              std::string::npos)
        << summary.substr(0, 3000);
}

TEST(Session, ATraceWhoseAccessesWereAllRefusedSaysWhy) {
    TestStream stream;
    stream.C(0x81).D({0x20, 0x05});
    std::vector<PortAccess> refused = stream.Accesses();
    for (PortAccess& a : refused) a.Flags |= AccessFaulted;
    EXPECT_NE(Summary(RunSession(refused), {}).find("every port access was refused"), std::string::npos);
    EXPECT_EQ(Summary(RunSession(stream.Accesses()), {}).find("refused"), std::string::npos);
}

}  // namespace
