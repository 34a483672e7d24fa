// The connector as a Value Change Dump: read back here by a small VCD reader of the test's own,
// and judged against the port's wiring, not against the link decoder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "tests/panel/tool_fixture.hpp"
#include "tests/test_stream.hpp"
#include "tools/panel/panel_tool.hpp"
#include "tools/panel/session.hpp"
#include "tools/panel/vcd.hpp"
#include "trace/trace_format.hpp"

namespace {

// What a VCD reader sees: the header's parts, and every wire's changes in time order.
struct Dump {
    std::string Timescale;
    std::string Comments;
    std::vector<std::string> Names;  // in the order declared
    std::map<std::string, std::vector<std::pair<uint64_t, char>>> Changes;
    uint64_t End = 0;          // the last time stamp
    bool TimeRises = true;     // every time stamp after the first is later than the one before
    bool Defined = false;      // $enddefinitions seen

    // The wire's level at time t: its last change at or before t.
    char At(const std::string& wire, uint64_t t) const {
        char value = '?';
        for (const auto& [time, v] : Changes.at(wire)) {
            if (time > t) break;
            value = v;
        }
        return value;
    }
    // The times at which the wire goes from 0 to 1.
    std::vector<uint64_t> Rises(const std::string& wire) const {
        std::vector<uint64_t> rises;
        char last = 'x';
        for (const auto& [time, v] : Changes.at(wire)) {
            if (last == '0' && v == '1') rises.push_back(time);
            last = v;
        }
        return rises;
    }
};

Dump Read(const std::string& text) {
    Dump dump;
    std::map<std::string, std::string> names;  // id -> name
    std::istringstream in(text);
    std::string word;
    uint64_t now = 0;
    bool stamped = false;
    while (in >> word) {
        if (word == "$comment" || word == "$timescale" || word == "$var" || word == "$version" ||
            word == "$scope" || word == "$upscope" || word == "$enddefinitions") {
            std::vector<std::string> body;
            for (std::string w; in >> w && w != "$end";) body.push_back(w);
            if (word == "$timescale" && !body.empty()) dump.Timescale = body[0];
            if (word == "$comment") {
                for (const std::string& w : body) dump.Comments += w + " ";
            }
            if (word == "$var" && body.size() == 4) {
                names[body[2]] = body[3];
                dump.Names.push_back(body[3]);
                dump.Changes[body[3]];
            }
            if (word == "$enddefinitions") dump.Defined = true;
        } else if (word == "$dumpvars" || word == "$end") {
            continue;  // the changes inside are read as any others
        } else if (word[0] == '#') {
            const uint64_t t = std::stoull(word.substr(1));
            if (stamped && t <= now) dump.TimeRises = false;
            now = t;
            stamped = true;
            dump.End = t;
        } else {
            dump.Changes[names.at(word.substr(1))].emplace_back(now, word[0]);
        }
    }
    return dump;
}

Dump DumpOf(const TraceContents& trace, uint32_t portBase = 0x378, VcdTime* time = nullptr) {
    std::ostringstream out;
    const VcdTime used = WriteVcd(out, trace, portBase);
    if (time) *time = used;
    return Read(out.str());
}

TraceContents Untimed(const std::vector<PortAccess>& accesses) { return {.Accesses = accesses}; }

TEST(Vcd, HeaderNamesEveryPinsWireAndStartsUnknown) {
    TestStream stream;
    stream.Mark(7).PowerUp();
    VcdTime time = VcdTime::TraceClock;
    const Dump dump = DumpOf(Untimed(stream.Accesses()), 0x378, &time);
    EXPECT_EQ(time, VcdTime::Modelled);
    EXPECT_TRUE(dump.Defined);
    EXPECT_TRUE(dump.TimeRises);
    EXPECT_EQ(dump.Timescale, "1us");
    EXPECT_NE(dump.Comments.find("modelled"), std::string::npos) << dump.Comments;
    EXPECT_NE(dump.Comments.find("clock: pin 14 = NOT control bit 1"), std::string::npos) << dump.Comments;
    EXPECT_EQ(dump.Names, (std::vector<std::string>{"data", "clock", "cd", "reset", "d2", "d3", "d4", "d5", "d6", "d7"}));
    for (const std::string& name : dump.Names) {
        ASSERT_FALSE(dump.Changes.at(name).empty()) << name;
        EXPECT_EQ(dump.Changes.at(name).front(), (std::pair<uint64_t, char>{0, 'x'})) << name;
    }
}

// One byte as the driver sends it, judged from the wires alone: the data wire at each rising
// clock edge carries the byte's bits, most significant first, and cd and the upper lines hold
// their levels through it.
struct ByteCase {
    bool Data;
    uint8_t Value;
    uint8_t LineBits;  // 0xF0: the upper lines on
    int Delay;
};
// "Data5A_UpperLines_Delay3": the case's name in ctest and in GoogleTest's list.
std::string CaseName(const ByteCase& c) {
    constexpr char Digits[] = "0123456789ABCDEF";
    return std::string(c.Data ? "Data" : "Command") + Digits[c.Value >> 4] + Digits[c.Value & 0xF] +
           (c.LineBits != 0 ? "_UpperLines" : "") + "_Delay" + std::to_string(c.Delay);
}
void PrintTo(const ByteCase& c, std::ostream* out) { *out << CaseName(c); }
class VcdByte : public testing::TestWithParam<ByteCase> {};

TEST_P(VcdByte, DataAtEachRisingClockEdgeIsTheBit) {
    const ByteCase& c = GetParam();
    TestStream stream(0x278, c.LineBits, c.Delay);
    stream.Write(0x27A, 1);  // the clock high and the data low before the byte
    if (c.Data) {
        stream.D({c.Value});
    } else {
        stream.C(c.Value);
    }
    const Dump dump = DumpOf(Untimed(stream.Accesses()), 0x278);
    const std::vector<uint64_t> rises = dump.Rises("clock");
    ASSERT_EQ(rises.size(), 8u);
    for (int bit = 7; bit >= 0; --bit) {
        const uint64_t t = rises[static_cast<std::size_t>(7 - bit)];
        EXPECT_EQ(dump.At("data", t), (c.Value >> bit & 1) ? '1' : '0') << "bit " << bit;
        EXPECT_EQ(dump.At("cd", t), c.Data ? '1' : '0');
        EXPECT_EQ(dump.At("reset", t), '1');
        for (const char* upper : {"d4", "d5", "d6", "d7"}) EXPECT_EQ(dump.At(upper, t), c.LineBits ? '1' : '0');
    }
    // Each bit takes 2 writes, each followed by its delay reads, at 1 us an access.
    EXPECT_EQ(rises[1] - rises[0], static_cast<uint64_t>(2 * (1 + c.Delay)));
}

const ByteCase ByteCases[] = {
    {false, 0x81, 0x00, 0},
    {true, 0x5A, 0x00, 0},
    {true, 0xFF, 0xF0, 0},
    {false, 0x00, 0xF0, 1},
    {true, 0xA5, 0x00, 3},
};
INSTANTIATE_TEST_SUITE_P(Table, VcdByte, testing::ValuesIn(ByteCases),
                         [](const auto& info) { return CaseName(info.param); });

// Every register value against the port's wiring: pins 1 and 14 inverted, the data register's
// bits as they are; and the wires of a register not yet written stay unknown.
TEST(Vcd, LevelsAreThePinsWithThePortsInversions) {
    TestStream stream;
    stream.Write(0x37A, 0);
    for (int v = 0; v < 4; ++v) stream.Write(0x37A, static_cast<uint8_t>(v));
    for (int v = 0; v < 256; v += 17) stream.Write(0x378, static_cast<uint8_t>(v)).Write(0x378, 0xFF ^ static_cast<uint8_t>(v));
    const Dump dump = DumpOf(Untimed(stream.Accesses()));
    for (std::size_t i = 0; i < stream.Accesses().size(); ++i) {
        const PortAccess& a = stream.Accesses()[i];
        const auto level = [&a](int bit, bool inverted) { return ((a.Value >> bit & 1) != 0) != inverted ? '1' : '0'; };
        SCOPED_TRACE("access " + std::to_string(i));
        if (a.Port == 0x37A) {
            EXPECT_EQ(dump.At("data", i), level(0, true));
            EXPECT_EQ(dump.At("clock", i), level(1, true));
            EXPECT_EQ(dump.At("cd", i), 'x');
            continue;
        }
        EXPECT_EQ(dump.At("cd", i), level(0, false));
        EXPECT_EQ(dump.At("reset", i), level(1, false));
        for (int bit = 2; bit < 8; ++bit) EXPECT_EQ(dump.At("d" + std::to_string(bit), i), level(bit, false)) << bit;
    }
}

// Modelled time: 1 us per read or write, a wait its length, a mark nothing; accesses that never
// reached the port and writes to other ports change nothing, and faulted ones take no time.
TEST(Vcd, ModelledTimeAndAccessesThatChangeNothing) {
    std::vector<PortAccess> accesses = {
        {AccessKind::Write, 0x0E, 0, 0x378},              // at 0
        {AccessKind::Read, 0, 0, 0x220},                  // 1
        {AccessKind::Write, 0x01, AccessFaulted, 0x378},  // never reached the port: no time, no change
        {AccessKind::Write, 0x03, AccessFaulted, 0x37A},
        {AccessKind::Write, 0xFF, 0, 0x379},              // 2: another port
        {AccessKind::Wait, 0, 0, 5},                      // 3 to 5003
        {AccessKind::Mark, 0, 0, 7},
        {AccessKind::Write, 0x03, 0, 0x37A},              // at 5003
        {AccessKind::Write, 0x0F, 0, 0x378},              // at 5004
    };
    const Dump dump = DumpOf(Untimed(accesses));
    EXPECT_TRUE(dump.TimeRises);
    using Changes = std::vector<std::pair<uint64_t, char>>;
    EXPECT_EQ(dump.Changes.at("cd"), (Changes{{0, 'x'}, {0, '0'}, {5004, '1'}}));
    EXPECT_EQ(dump.Changes.at("reset"), (Changes{{0, 'x'}, {0, '1'}}));
    EXPECT_EQ(dump.Changes.at("clock"), (Changes{{0, 'x'}, {5003, '0'}}));
    EXPECT_EQ(dump.Changes.at("data"), (Changes{{0, 'x'}, {5003, '0'}}));
    EXPECT_EQ(dump.End, 5005u) << "the last write's microsecond ends the file";
}

// The trace's own clock: its ticks, from the first record, in the coarsest power-of-ten unit
// that keeps every tick. Waits take no time of their own there; two changes never share a time.
TEST(Vcd, TimedTraceRunsByItsOwnClock) {
    const struct {
        uint64_t TicksPerSecond;
        const char* Timescale;
        uint64_t UnitsPerSecond;
    } clocks[] = {
        {10'000'000, "100ns", 10'000'000},
        {1'000'000, "1us", 1'000'000},
        {1'000, "1ms", 1'000},
        {3'579'545, "100ns", 10'000'000},      // 279 ns a tick
        {2'400'000'000, "1ns", 1'000'000'000},  // finer than 1 ns: rounded down to it
    };
    const std::vector<PortAccess> accesses = {
        {AccessKind::Write, 0x0E, 0, 0x378},
        {AccessKind::Wait, 0, 0, 2000},
        {AccessKind::Write, 0x03, 0, 0x37A},
        {AccessKind::Write, 0x01, 0, 0x37A},  // the same tick as the write before it
        {AccessKind::Write, 0x0F, 0, 0x378},
    };
    for (const auto& c : clocks) {
        SCOPED_TRACE(c.TicksPerSecond);
        const std::vector<uint64_t> ticks = {500, 501, 510, 510, 500 + c.TicksPerSecond};  // the last one second on
        const TraceContents trace = DecodeTrace(EncodeTrace(accesses, ticks, c.TicksPerSecond));
        ASSERT_TRUE(trace.Timed());
        VcdTime time = VcdTime::Modelled;
        const Dump dump = DumpOf(trace, 0x378, &time);
        EXPECT_EQ(time, VcdTime::TraceClock);
        EXPECT_EQ(dump.Timescale, c.Timescale);
        EXPECT_NE(dump.Comments.find(std::to_string(c.TicksPerSecond) + " ticks per second"), std::string::npos);
        EXPECT_TRUE(dump.TimeRises);
        const std::vector<std::pair<uint64_t, char>>& clock = dump.Changes.at("clock");
        ASSERT_EQ(clock.size(), 3u);
        EXPECT_EQ(clock[1].first, 10 * c.UnitsPerSecond / c.TicksPerSecond) << "ten ticks after the first record";
        EXPECT_EQ(clock[2].first, clock[1].first + 1) << "moved one unit after the change it shared a tick with";
        EXPECT_EQ(dump.Changes.at("cd").back(), (std::pair<uint64_t, char>{c.UnitsPerSecond, '1'}));
    }

    // Version 2 with its clock not yet known: modelled time.
    const TraceContents unknown = DecodeTrace(EncodeTrace(accesses, std::vector<uint64_t>(5, 9), 0));
    VcdTime time = VcdTime::TraceClock;
    EXPECT_EQ(DumpOf(unknown, 0x378, &time).Timescale, "1us");
    EXPECT_EQ(time, VcdTime::Modelled);
}

// A long session converts at a rate that leaves a million accesses well within seconds, even
// under the sanitizers: nothing in the writer grows with the trace but the output.
TEST(Vcd, AMillionAccessesConvertInSeconds) {
    TestStream stream(0x378, 0, 0);
    while (stream.Next() < 1'000'000) stream.D({static_cast<uint8_t>(stream.Next())});
    const TraceContents trace = Untimed(stream.Accesses());
    std::ostringstream out;
    const auto start = std::chrono::steady_clock::now();
    WriteVcd(out, trace, 0x378);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 10.0);
    const std::string text = out.str();
    EXPECT_TRUE(text.ends_with("\n#" + std::to_string(stream.Accesses().size()) + "\n"));
}

class VcdOption : public PanelToolTest {
protected:
    void SetUp() override {
        stream_.Mark(7).PowerUp().Mark(5).C(0x81).D({0x20, 0x05});
        WriteTrace("vcd");
    }
    static std::string Contents(const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), {}};
    }
};

TEST_F(VcdOption, WritesTheVcdAndTheBytesWithoutPictures) {
    std::string out, err;
    ASSERT_EQ(Run({Path("s.trace"), "--vcd", Path("s.vcd"), "--bytes", Path("s.bytes")}, out, err), 0) << err;
    std::ostringstream vcd;
    WriteVcd(vcd, DecodeTrace(EncodeTrace(stream_.Accesses())), 0x378);
    EXPECT_EQ(Contents(Path("s.vcd")), vcd.str());
    const Session session = RunSession(stream_.Accesses());
    std::string bytes;
    for (const std::string& line : Describe(session.Bytes)) bytes += line + "\n";
    EXPECT_EQ(Contents(Path("s.bytes")), bytes);
    EXPECT_TRUE(bytes.starts_with("C 94\nC D1\nC 20\nD 07\n")) << bytes;
    EXPECT_NE(out.find(Path("s.vcd") + ": the connector as a VCD file, modelled at 1 us per port access"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(Path("s.bytes") + ": " + std::to_string(session.Bytes.size()) + " command and data bytes"),
              std::string::npos)
        << out;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 3) << "no pictures without --out";
}

TEST_F(VcdOption, TheOtherPortAddressPicksTheRegisters) {
    std::string out, err;
    ASSERT_EQ(Run({Path("s.trace"), "--vcd", Path("s.vcd"), "--port", "278"}, out, err), 0) << err;
    const Dump dump = Read(Contents(Path("s.vcd")));
    EXPECT_EQ(dump.Changes.at("clock").size(), 1u) << "nothing written to 0x27A";
    EXPECT_NE(dump.Comments.find("data register at 278"), std::string::npos) << dump.Comments;
}

TEST_F(VcdOption, RefusesWhatItCannotDo) {
    const struct {
        std::vector<std::string> Arguments;
        int Status;
        const char* Error;
    } cases[] = {
        {{"--vcd"}, 2, "c350panel: --vcd needs a value"},
        {{"--bytes"}, 2, "c350panel: --bytes needs a value"},
        {{"--vcd", "VCD", "--wave", "1"}, 2, "c350panel: --wave writes into the --out folder"},
        {{"--port", "278"}, 2, "c350panel: nothing to write: give --out DIR"},
        {{"--vcd", "DIR/missing/s.vcd"}, 1, "c350panel: DIR/missing/s.vcd: cannot write the file: No such file or directory\n"},
        {{"--bytes", "DIR/missing/s.bytes"}, 1,
         "c350panel: DIR/missing/s.bytes: cannot write the file: No such file or directory\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = {Path("s.trace")};
        for (std::string a : c.Arguments) {
            if (a == "VCD") a = Path("s.vcd");
            if (a.starts_with("DIR/")) a = Path(a.substr(4));
            arguments.push_back(a);
        }
        std::string out, err, error = c.Error;
        if (error.find("DIR/") != std::string::npos) error.replace(error.find("DIR/"), 4, Path(""));
        EXPECT_EQ(Run(arguments, out, err), c.Status) << err;
        EXPECT_TRUE(err.starts_with(error)) << err;
    }
}

}  // namespace
