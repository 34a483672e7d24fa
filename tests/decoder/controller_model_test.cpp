// The controller model fed with port accesses as the driver makes them.
#include <gtest/gtest.h>

#include "decoder/controller_model.hpp"
#include "tests/test_stream.hpp"

namespace {

// Decodes the stream's accesses as a port at 0x378 sees them, feeds every item to a fresh model in
// order, and ends the model at the stream's Next() position. Each call starts over, so replaying a
// longer stream replays everything before it too.
ControllerModel Play(const TestStream& stream) {
    ControllerModel model;
    for (const LinkItem& item : DecodeLink(stream.Accesses(), 0x378).Items) model.Feed(item);
    model.Finish(stream.Next());
    return model;
}

// Keeps only the words of each listed fault, so a failed expectation prints readable texts; faults
// left out of Listed() do not appear.
std::vector<std::string> FaultTexts(const ControllerModel& model) {
    std::vector<std::string> texts;
    for (const LinkFault& fault : model.Faults().Listed()) texts.push_back(fault.What);
    return texts;
}

TEST(ControllerModel, OneBytePixelsGoThroughTheColourLevels) {
    // Levels as the driver sets them: red and green 00 02 04 06 09 0B 0D 0F, blue 00 04 0B 0F.
    struct Case {
        uint8_t Byte;
        Colour12 Cell;
        Rgb Shown;
    };
    // A byte is 3 bits of red, 3 of green and 2 of blue, each taken to the levels above and shown
    // as level times 17. For example 0x3A is 001 110 10, which gives red 02, green 0D and blue 0B,
    // so the cell is 0x2DB and the glass shows 34, 221, 187.
    const Case cases[] = {
        {0x00, 0x000, {0, 0, 0}},       {0xFF, 0xFFF, {255, 255, 255}}, {0xE0, 0xF00, {255, 0, 0}},
        {0x1C, 0x0F0, {0, 255, 0}},     {0x03, 0x00F, {0, 0, 255}},     {0x92, 0x99B, {153, 153, 187}},
        {0x49, 0x444, {68, 68, 68}},    {0x3A, 0x2DB, {34, 221, 187}},
    };
    const uint8_t row = 5;
    const uint8_t first = 3 + 10;  // visible column 10
    TestStream stream;
    // Visible column 10 is controller column 13. The window is one row high and exactly eight
    // columns wide, one column per case, so no byte wraps.
    stream.PowerUp().Window(0xA6, first, static_cast<uint8_t>(first + std::size(cases) - 1), row, row);
    for (const Case& c : cases) stream.D({c.Byte});

    const ControllerModel model = Play(stream);
    EXPECT_TRUE(model.Faults().Empty()) << testing::PrintToString(FaultTexts(model));
    const Image glass = model.Visible();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << int{cases[i].Byte});
        EXPECT_EQ(model.Cell(first + static_cast<int>(i), row), cases[i].Cell);
        EXPECT_EQ(glass.At(10 + static_cast<int>(i), row), cases[i].Shown);
    }
    // An unwritten cell tests false, so the neighbours to the left and below must stay untouched.
    EXPECT_FALSE(model.Cell(first - 1, row));
    EXPECT_FALSE(model.Cell(first, row + 1));
}

// BC with three bytes sets the data format, and 15 and 75 set the column and row windows. After 5C
// the six bytes are read as four 12-bit pixels, ABC DEF 123 456, two per column address, so
// addresses 1 and 2 fill controller columns 2 to 5.
TEST(ControllerModel, PackedPixelPairsFillTwoColumnsPerAddress) {
    TestStream stream;
    stream.C(0xBC).D({0x00, 0x01, 0x02}).C(0xAF);
    stream.C(0x15).D({0x01, 0x02}).C(0x75).D({0x00, 0x00}).C(0x5C).D({0xAB, 0xCD, 0xEF, 0x12, 0x34, 0x56});

    const ControllerModel model = Play(stream);
    EXPECT_TRUE(model.Faults().Empty()) << testing::PrintToString(FaultTexts(model));
    EXPECT_EQ(model.Cell(2, 0), 0xABC);
    EXPECT_EQ(model.Cell(3, 0), 0xDEF);
    EXPECT_EQ(model.Cell(4, 0), 0x123);
    EXPECT_EQ(model.Cell(5, 0), 0x456);
    EXPECT_FALSE(model.Cell(6, 0));
    // Visible column 0 is controller column 3: the second pixel of address 1.
    EXPECT_EQ(model.Visible().At(0, 0), (Rgb{0xDD, 0xEE, 0xFF}));
}

// Four pixels fill columns 10 to 11 and rows 20 to 21. The fifth byte, 0x49, falls past the
// window, and the fault must carry its position; the sixth byte belongs to the same memory write
// and adds no report.
TEST(ControllerModel, WindowWrapsToTheNextRowAndReportsPixelsBeyondIt) {
    TestStream stream;
    stream.PowerUp().Window(0xA6, 10, 11, 20, 21).D({0xE0, 0x1C, 0x03, 0xFF});
    const std::size_t firstOutside = stream.D({0x49}).Last();
    stream.D({0x92});

    const ControllerModel model = Play(stream);
    EXPECT_EQ(model.Cell(10, 20), 0xF00);
    EXPECT_EQ(model.Cell(11, 20), 0x0F0);
    EXPECT_EQ(model.Cell(10, 21), 0x00F);
    EXPECT_EQ(model.Cell(11, 21), 0xFFF);
    EXPECT_FALSE(model.Cell(12, 20));
    EXPECT_FALSE(model.Cell(10, 22));
    ASSERT_EQ(model.Faults().Count(), 1u) << "one report per memory write";
    EXPECT_EQ(model.Faults().Listed()[0].What, "pixel outside the window");
    EXPECT_EQ(model.Faults().Listed()[0].Position, firstOutside);
}

// Data register 0x0C puts the controller in reset. The model must then equal a default state with
// only InReset set, and every pixel counts as unwritten again.
TEST(ControllerModel, ResetForgetsStateAndMemory) {
    TestStream stream;
    stream.PowerUp().Window(0xA6, 3, 3, 0, 0).D({0xFF}).DataRegister(0x0C);

    ControllerModel model = Play(stream);
    ControllerState reset;
    reset.InReset = true;
    EXPECT_EQ(model.State(), reset);
    EXPECT_FALSE(model.Cell(3, 0));
    EXPECT_EQ(model.Visible(), Image(GlassWidth, GlassHeight));
    EXPECT_EQ(model.StateText(), "in reset, display off, mode not set, contrast not set, 6566 pixels unwritten");

    // Out of reset, nothing of the set-up is assumed: a memory write needs it all again.
    stream.DataRegister(0x0E).C(0x5C).D({0xFF});
    // Play replays everything, including the reset, and 0x0E lifts it. The lone 5C then faults
    // because the set-up from before the reset no longer counts.
    model = Play(stream);
    EXPECT_FALSE(model.State().InReset);
    ASSERT_EQ(model.Faults().Count(), 1u);
    EXPECT_EQ(model.Faults().Listed()[0].What,
              "memory write before the data format (BC), column window (15), row window (75) was set; "
              "its pixels are dropped");
}

TEST(ControllerModel, DisplayOffAndModeAreStateNotPixels) {
    TestStream stream;
    // Columns 3 to 100 and rows 0 to 66 make a window of 98 by 67. The loop fills it with each
    // index truncated to a byte.
    stream.PowerUp().Window(0xA6, 3, 100, 0, 66);
    for (int i = 0; i < GlassWidth * GlassHeight; ++i) stream.D({static_cast<uint8_t>(i)});

    const ControllerModel on = Play(stream);
    EXPECT_EQ(on.StateText(), "display on, mode A6, contrast 20 05");
    EXPECT_NE(on.Visible(), Image(GlassWidth, GlassHeight));

    // Each variant copies the stream and adds one command, so stream itself stays the display-on
    // case. A7 changes the mode but not the glass.
    const ControllerModel inverse = Play(TestStream(stream).C(0xA7));
    EXPECT_EQ(inverse.State().Mode, 0xA7);
    EXPECT_EQ(inverse.Visible(), on.Visible());

    const ControllerModel off = Play(TestStream(stream).C(0xAE));
    EXPECT_FALSE(off.State().DisplayOn);
    EXPECT_EQ(off.StateText(), "display off, mode A6, contrast 20 05");
    EXPECT_EQ(off.Visible(), Image(GlassWidth, GlassHeight));
    EXPECT_EQ(off.Cell(3, 0), on.Cell(3, 0)) << "memory is kept while the display is off";
}

// Another program's traffic on the port: a fault nearly every byte for as long as it goes on.
// Every one is counted; only the first few hundred and the last are kept with their words.
TEST(ControllerModel, KeepsItsFaultsBoundedAndCountsEveryOne) {
    ControllerModel model;
    constexpr std::size_t Garbage = 100'000;
    // Command 01 is unknown, so every item faults, and item i's fault has Position i.
    for (std::size_t i = 0; i < Garbage; ++i) model.Feed({LinkKind::Command, 0x01, i, i});
    const FaultLog& faults = model.Faults();
    EXPECT_EQ(faults.Count(), Garbage);
    // Listed() holds the first Kept faults plus the last one. LeftOut() counts those in between:
    // 100,000 minus Kept minus one.
    ASSERT_EQ(faults.Listed().size(), FaultLog::Kept + 1);
    EXPECT_EQ(faults.LeftOut(), Garbage - FaultLog::Kept - 1);
    for (std::size_t i = 0; i < FaultLog::Kept; ++i) EXPECT_EQ(faults.Listed()[i].Position, i);
    EXPECT_EQ(faults.Last().Position, Garbage - 1);
    EXPECT_EQ(faults.Last().What, "unknown command 01");
}

TEST(FaultLog, MergesTwoLogsInTraceOrderKeepingTheFirstAndTheLast) {
    const auto log = [](std::initializer_list<std::size_t> positions) {
        FaultLog made;
        for (const std::size_t at : positions) made.Add({at, std::to_string(at)});
        return made;
    };
    const auto positions = [](const FaultLog& faults) {
        std::vector<std::size_t> at;
        for (const LinkFault& f : faults.Listed()) at.push_back(f.Position);
        return at;
    };
    // Merging {1,5,9} with {2,5,20} orders the faults by position. Six faults are few enough that
    // LeftOut() stays zero.
    const FaultLog small = FaultLog::Merge(log({1, 5, 9}), log({2, 5, 20}));
    EXPECT_EQ(positions(small), (std::vector<std::size_t>{1, 2, 5, 5, 9, 20}));
    EXPECT_EQ(small.Listed()[2].What, "5");  // at one position, the first log's first
    EXPECT_EQ(small.LeftOut(), 0u);

    FaultLog wire, controller;
    // Even positions go to wire and odd ones to controller. The merge must therefore interleave
    // both logs for its first Kept faults, and the last, 999, comes from controller.
    for (std::size_t i = 0; i < 1000; ++i) (i % 2 ? controller : wire).Add({i, ""});
    const FaultLog both = FaultLog::Merge(wire, controller);
    EXPECT_EQ(both.Count(), 1000u);
    ASSERT_EQ(both.Listed().size(), FaultLog::Kept + 1);
    for (std::size_t i = 0; i < FaultLog::Kept; ++i) EXPECT_EQ(both.Listed()[i].Position, i);
    EXPECT_EQ(both.Last().Position, 999u);
    EXPECT_EQ(both.LeftOut(), 1000 - FaultLog::Kept - 1);
}

}  // namespace
