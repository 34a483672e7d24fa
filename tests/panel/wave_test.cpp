// One byte on the wire: connector levels per port access, the clock edges found, the diagram,
// and the --wave option of the command line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "decoder/link_decoder.hpp"
#include "tests/panel/tool_fixture.hpp"
#include "tests/test_stream.hpp"
#include "tools/panel/panel_tool.hpp"
#include "tools/panel/wave.hpp"
#include "tools/panel/wave_svg.hpp"
#include "trace/trace_format.hpp"

namespace {

constexpr uint32_t Control = 0x37A;

// A step as "LLLLL" (pin 1, pin 14, pin 2, pin 3, pins 6-9; see LevelText), then the bit a
// rising clock edge took: " b7" ... " b0".
std::string StepText(const WaveStep& step) {
    std::string text = LevelText(step.Lines);
    if (step.Bit >= 0) text += " b" + std::to_string(step.Bit);
    return text;
}

// Byte n of the session the accesses make, as the diagram shows it.
std::optional<ByteWave> WaveOf(const std::vector<PortAccess>& accesses, std::size_t n, uint32_t portBase = 0x378) {
    return FindByteWave(accesses, RunSession(accesses, portBase), n);
}

std::vector<std::string> ByteSteps(const ByteWave& wave) {
    std::vector<std::string> texts;
    for (const WaveStep& step : wave.Steps) {
        if (step.InByte) texts.push_back(StepText(step));
    }
    return texts;
}

struct WaveCase {
    const char* Name;
    std::function<std::vector<PortAccess>()> Accesses;
    std::size_t N;
    std::vector<std::string> Steps;  // the byte's own steps
    const char* Title;
    const char* Fault;  // the first fault, or "" for none
};

// Every byte here is the only one in its stream, or follows one whose last bit is given, so
// that the levels before it are known or, at the very start of a trace, unknown ('?').
const WaveCase WaveCases[] = {
    {"command 0x81 at the start of a trace",
     [] { return TestStream().C(0x81).Accesses(); }, 0,
     {"??010",                                           // framing 0E: select low, reset high
      "10010", "11010 b7",                               // 1: pin 1 high; pin 14 low, then rising
      "00010", "01010 b6", "00010", "01010 b5", "00010", "01010 b4",
      "00010", "01010 b3", "00010", "01010 b2", "00010", "01010 b1",
      "10010", "11010 b0"},
     "command 0x81", ""},
    {"data 0x3F with the upper lines high and one delay read per write",
     [] { return TestStream(0x378, 0xF0, 1).C(0x81).D({0x3F}).Accesses(); }, 1,
     {"11111",                                           // framing FF after C 81's last bit (1)
      "00111", "00111", "01111 b7", "01111", "00111", "00111", "01111 b6", "01111",
      "10111", "10111", "11111 b5", "11111", "10111", "10111", "11111 b4", "11111",
      "10111", "10111", "11111 b3", "11111", "10111", "10111", "11111 b2", "11111",
      "10111", "10111", "11111 b1", "11111", "10111", "10111", "11111 b0", "11111"},
     "data 0x3F", ""},
    {"upper lines neither all high nor all low",
     [] { return TestStream().C(0x20).Byte(0x5F, 0xFF).Accesses(); }, 1,
     {"0111x", "1011x", "1111x b7", "1011x", "1111x b6", "1011x", "1111x b5", "1011x", "1111x b4",
      "1011x", "1111x b3", "1011x", "1111x b2", "1011x", "1111x b1", "1011x", "1111x b0"},
     "data 0xFF", ""},
    {"a missing clock edge: the panel takes the next byte's first bit",
     [] { return TestStream().Byte(0x0E, 0xA6, 7).C(0x94).Accesses(); }, 0,
     {"??010", "10010", "11010 b7", "00010", "01010 b6", "10010", "11010 b5", "00010", "01010 b4",
      "00010", "01010 b3", "10010", "11010 b2", "10010", "11010 b1",
      "11010", "10010", "11010 b0"},  // C 94's framing write, then its first bit
     "command 0xA7", "at access 15: byte with missing clock edges: 7 of 8"},
    {"an extra clock edge",
     [] { return TestStream().Byte(0x0E, 0x94, 9).Accesses(); }, 0,
     {"??010", "10010", "11010 b7", "00010", "01010 b6", "00010", "01010 b5", "10010", "11010 b4",
      "00010", "01010 b3", "10010", "11010 b2", "00010", "01010 b1", "00010", "01010 b0"},
     "command 0x94", "at access 18: extra clock edges after a byte"},
    {"serial data changing on the clock edge",
     [] {
         TestStream s;
         s.DataRegister(0x0F).Write(Control, 3).Write(Control, 0);  // set up a 0, complete a 1
         for (int bit = 6; bit >= 0; --bit) s.Write(Control, 2).Write(Control, 0);
         return s.Accesses();
     },
     0,
     {"??110", "00110", "11110 b7", "10110", "11110 b6", "10110", "11110 b5", "10110", "11110 b4",
      "10110", "11110 b3", "10110", "11110 b2", "10110", "11110 b1", "10110", "11110 b0"},
     "data 0xFF", "at access 2: serial data changed on the clock edge"},
};

void PrintTo(const WaveCase& c, std::ostream* out) { *out << c.Name; }  // ctest's name for the case
class ByteOnTheWire : public testing::TestWithParam<WaveCase> {};

TEST_P(ByteOnTheWire, LevelsPerStepAndTheBitsTaken) {
    const WaveCase& c = GetParam();
    const std::vector<PortAccess> accesses = c.Accesses();
    const std::optional<ByteWave> wave = WaveOf(accesses, c.N);
    ASSERT_TRUE(wave);
    EXPECT_EQ(ByteSteps(*wave), c.Steps);
    EXPECT_EQ(ByteWaveTitle(*wave), c.Title);
    if (*c.Fault == '\0') {
        EXPECT_TRUE(wave->Faults.empty()) << testing::PrintToString(wave->Faults);
    } else {
        ASSERT_FALSE(wave->Faults.empty());
        EXPECT_EQ(wave->Faults[0], c.Fault);
    }
    // The diagram names the byte and every fault.
    const std::string svg = ByteWaveSvg(*wave);
    EXPECT_NE(svg.find(c.Title), std::string::npos);
    for (const std::string& fault : wave->Faults) EXPECT_NE(svg.find(fault), std::string::npos) << fault;
}

INSTANTIATE_TEST_SUITE_P(Table, ByteOnTheWire, testing::ValuesIn(WaveCases),
                         [](const testing::TestParamInfo<WaveCase>& param) {
                             std::string name = param.param.Name;
                             for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

TEST(ByteWave, CountsBytesAsThePanelDoes) {
    // Power-up with plain data-register writes and waits, then a window with its pixels, with
    // delay reads: byte n of the diagram is the panel's nth command or data byte, and its last
    // clock edge is where the panel took it.
    TestStream stream(0x378, 0xF0, 2);
    stream.Mark(7).PowerUp().Mark(11).Window(0xA6, 3, 4, 0, 0).D({0xE0, 0x1C});
    std::vector<LinkItem> bytes;
    for (const LinkItem& item : DecodeLink(stream.Accesses(), 0x378).Items) {
        if (item.IsByte()) bytes.push_back(item);
    }
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        SCOPED_TRACE(testing::Message() << "byte " << n << ": " << Describe(bytes[n]));
        const std::optional<ByteWave> wave = WaveOf(stream.Accesses(), n);
        ASSERT_TRUE(wave);
        EXPECT_EQ(wave->IsData, bytes[n].Kind == LinkKind::Data);
        EXPECT_EQ(wave->Value, bytes[n].Value);
        EXPECT_TRUE(wave->Faults.empty());
        const auto lastEdge = std::find_if(wave->Steps.rbegin(), wave->Steps.rend(),
                                           [](const WaveStep& s) { return s.Bit == 0; });
        ASSERT_NE(lastEdge, wave->Steps.rend());
        EXPECT_EQ(lastEdge->Position, bytes[n].Position);
    }
    EXPECT_FALSE(WaveOf(stream.Accesses(), bytes.size()));
}

TEST(ByteWave, ShowsAFewWritesEitherSideAndStopsAtAWaitOrMark) {
    TestStream stream;
    stream.C(0x94).C(0xD1).C(0x20).D({0x07}).Mark(11).C(0x15).D({0x03, 0x64}).Wait(1).C(0x75);

    // C D1: the last two bits of C 94 before it, the framing and first two bits of C 20 after.
    const std::optional<ByteWave> middle = WaveOf(stream.Accesses(), 1);
    ASSERT_TRUE(middle);
    ASSERT_EQ(middle->Steps.size(), ContextWritesBefore + 17u + ContextWritesAfter);
    EXPECT_EQ(middle->Steps.front().Position, 17u - ContextWritesBefore);
    EXPECT_EQ(LevelText(middle->Before), "11010");  // C 94's bit 2 (a 1) just completed
    for (std::size_t i = 0; i < middle->Steps.size(); ++i) {
        const bool own = i >= ContextWritesBefore && i < ContextWritesBefore + 17u;
        EXPECT_EQ(middle->Steps[i].InByte, own) << "step " << i;
        EXPECT_EQ(middle->Steps[i].Position, 17u - ContextWritesBefore + i);
        if (!own) EXPECT_EQ(middle->Steps[i].Bit, NoEdge) << "context edges take no bit of this byte";
    }

    // D 07 ends at the mark; C 15 starts after it.
    const std::optional<ByteWave> beforeMark = WaveOf(stream.Accesses(), 3);
    ASSERT_TRUE(beforeMark);
    EXPECT_EQ(beforeMark->Steps.back().Kind, WaveStepKind::Mark);
    EXPECT_EQ(beforeMark->Steps.back().Value, 11u);
    const std::optional<ByteWave> afterMark = WaveOf(stream.Accesses(), 4);
    ASSERT_TRUE(afterMark);
    EXPECT_EQ(afterMark->Steps.front().Kind, WaveStepKind::Mark);
    EXPECT_NE(ByteWaveSvg(*afterMark).find("call LCD_SendToGfxMemory"), std::string::npos);

    // D 64 is followed by the wait; C 75 is preceded by it and is the last byte.
    const std::optional<ByteWave> beforeWait = WaveOf(stream.Accesses(), 6);
    ASSERT_TRUE(beforeWait);
    EXPECT_EQ(beforeWait->Steps.back().Kind, WaveStepKind::Wait);
    const std::optional<ByteWave> last = WaveOf(stream.Accesses(), 7);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->Steps.front().Kind, WaveStepKind::Wait);
    EXPECT_EQ(last->Steps.front().Value, 1u);
    EXPECT_EQ(ByteWaveTitle(*last), "command 0x75");
    EXPECT_TRUE(last->Steps.back().InByte);
}

TEST(ByteWave, DiagramIsAPlainSvgDocument) {
    TestStream stream(0x278, 0x00, 20);  // a long run of delay reads is drawn as one block
    stream.C(0x81).D({0x20, 0x05});
    const std::optional<ByteWave> wave = WaveOf(stream.Accesses(), 1, 0x278);
    ASSERT_TRUE(wave);
    const std::string svg = ByteWaveSvg(*wave);
    EXPECT_TRUE(svg.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\""));
    EXPECT_TRUE(svg.ends_with("</svg>\n"));
    const auto count = [&svg](const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = svg.find(what); at != std::string::npos; at = svg.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("<text"), count("</text>"));
    EXPECT_EQ(count("<svg"), 1u);
    for (const char* label : {"pin 1", "pin 14", "pin 2", "pin 3", "pins 6-9", "data 0x20", "data register 0x278",
                              "control register 0x27A", "20 reads", "D 0F", "C 3"}) {
        EXPECT_NE(svg.find(label), std::string::npos) << label;
    }
    for (int bit = 7; bit >= 0; --bit) EXPECT_EQ(count(">bit " + std::to_string(bit) + "<"), 1u) << bit;
}

class WaveOption : public PanelToolTest {
protected:
    void SetUp() override {
        stream_.Mark(5).C(0x81).D({0x20, 0x05});
        WriteTrace("wave");
    }
};

TEST_F(WaveOption, WritesTheDiagramOfByteN) {
    std::string out, err;
    ASSERT_EQ(Run({Path("s.trace"), "--out", Path("out"), "--wave", "2"}, out, err), 0) << err;
    EXPECT_NE(out.find(Path("out/byte-2.svg") + ": data 0x05\n"), std::string::npos) << out;
    std::ifstream file(Path("out/byte-2.svg"));
    const std::string written{std::istreambuf_iterator<char>(file), {}};
    const std::optional<ByteWave> wave = WaveOf(stream_.Accesses(), 2);
    ASSERT_TRUE(wave);
    EXPECT_EQ(written, ByteWaveSvg(*wave));
    // Read by an XML parser written elsewhere: well-formed, with its faults and notes escaped.
    EXPECT_EQ(std::system(("xmllint --noout " + Path("out/byte-2.svg")).c_str()), 0);
    EXPECT_TRUE(std::filesystem::exists(Path("out/summary.txt")));
}

TEST_F(WaveOption, RefusesBadNumbersAndBytesTheSessionDoesNotHave) {
    const struct {
        const char* Value;
        int Status;
        const char* Error;
    } cases[] = {
        {"3", 1, "c350panel: --wave 3: the session has 3 command and data bytes, numbered from 0"},
        {"-1", 2, "c350panel: --wave wants a byte number from 0 up, not \"-1\""},
        {"two", 2, "c350panel: --wave wants a byte number from 0 up, not \"two\""},
        {"", 2, "c350panel: --wave wants a byte number from 0 up, not \"\""},
    };
    for (const auto& c : cases) {
        std::string out, err;
        EXPECT_EQ(Run({Path("s.trace"), "--out", Path("out"), "--wave", c.Value}, out, err), c.Status) << c.Value;
        EXPECT_TRUE(err.starts_with(c.Error)) << err;
    }
    EXPECT_FALSE(std::filesystem::exists(Path("out/byte-3.svg")));
}

}  // namespace
