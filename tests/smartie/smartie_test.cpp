// The plugin's portable part: the startup parameters, the grid's layout on the glass, and how a
// Write lands in the cells. (What the panel shows is judged under Wine, on the real plugin.)
#include <gtest/gtest.h>

#include "platform/native/recorder.hpp"
#include "tools/smartie/characters.hpp"
#include "tools/smartie/drawer.hpp"
#include "tools/smartie/parameters.hpp"
#include "tools/smartie/screen.hpp"

namespace {

using namespace smartie;

TEST(SmartieParameters, EveryKeyReadInAnyCaseAndAnySeparator) {
    Parameters p;
    ASSERT_EQ(ReadParameters(" PORT=3bc,delay=7;bridge=com12  FG=ff0000 bg=00FF00 line3=0000FF font=3x5 Cell=5x9 contrast=9 ", p), "");
    EXPECT_EQ(p.PortText, "3bc");
    EXPECT_EQ(p.Delay, 7);
    EXPECT_EQ(p.Bridge, "com12");
    EXPECT_EQ(p.Foreground, 0xE0);  // RRRGGGBB
    EXPECT_EQ(p.Background, 0x1C);
    EXPECT_EQ(p.LineColours[2], uint8_t{0x03});
    EXPECT_FALSE(p.LineColours[0].has_value());
    EXPECT_EQ(p.Font, FontKind::Small3x5);
    EXPECT_EQ(p.CellWidth, 5);
    EXPECT_EQ(p.CellHeight, 9);
    EXPECT_EQ(p.Contrast, 9);
    ASSERT_EQ(ReadParameters("refresh=0", p), "");
    EXPECT_EQ(p.RefreshSeconds, 0);
    // Empty and null are the defaults.
    for (const char* empty : std::initializer_list<const char*>{"", nullptr, " ,; "}) {
        ASSERT_EQ(ReadParameters(empty, p), "");
        EXPECT_EQ(p.PortText, "378");
        EXPECT_EQ(p.Foreground, 0xFF);
        EXPECT_EQ(p.Background, 0x02);
        EXPECT_FALSE(p.Font.has_value());
    }
}

TEST(SmartieParameters, ValuesOutsideTheirRangeAreRefused) {
    for (const char* bad : {"refresh=3601", "refresh=-1", "delay=1001", "delay=-1", "delay=1x", "contrast=-1", "line9=FFFFFF", "line0=FFFFFF",
                            "fg=GGGGGG", "fg=FFFFFFF", "cell=99x8", "cell=6x68", "cell=6", "cell=0x8", "bridge=COM0",
                            "bridge=COM257", "port=", "port=123456789", "=5", "font="}) {
        Parameters p;
        EXPECT_NE(ReadParameters(bad, p), "") << bad;
    }
}

TEST(SmartieLayout, TheLargestCellsThatFitCentredOnTheGlass) {
    const struct {
        int Columns, Rows;
        const char* Parameters;
        cells::CellGrid Grid;
        FontKind Font;
    } cases[] = {
        {16, 8, "", {16, 8, 6, 8, 1, 1}, FontKind::Classic5x7},
        {16, 2, "", {16, 2, 6, 16, 1, 17}, FontKind::Classic5x7},
        {20, 4, "", {20, 4, 4, 12, 9, 9}, FontKind::Small3x5},
        {8, 2, "", {8, 2, 12, 32, 1, 1}, FontKind::Classic5x7},  // glyphs at 2 x 4
        {24, 8, "", {24, 8, 4, 6, 1, 9}, FontKind::Small3x5},
        {16, 4, "font=3x5", {16, 4, 4, 12, 17, 9}, FontKind::Small3x5},  // 1 x 2: height capped at twice the width
        {10, 4, "cell=9x16", {10, 4, 9, 16, 4, 1}, FontKind::Classic5x7},
    };
    for (const auto& c : cases) {
        Parameters p;
        ASSERT_EQ(ReadParameters(c.Parameters, p), "");
        Layout layout;
        ASSERT_EQ(LayOut(c.Columns, c.Rows, p, layout), "") << c.Columns << "x" << c.Rows;
        const cells::CellGrid& g = layout.Grid;
        EXPECT_EQ((std::array{g.Columns, g.Rows, g.CellWidth, g.CellHeight, g.Left, g.Top}),
                  (std::array{c.Grid.Columns, c.Grid.Rows, c.Grid.CellWidth, c.Grid.CellHeight, c.Grid.Left, c.Grid.Top}))
            << c.Columns << "x" << c.Rows << " " << c.Parameters;
        EXPECT_EQ(layout.Font, c.Font);
    }
}

// A frame with only the cell at (column, row) of a 16 x 8 grid different from the background.
int LitInCell(const cells::FrameBuffer& frame, int column, int row, uint8_t background) {
    int lit = 0;
    for (int y = 1 + row * 8; y < 9 + row * 8; ++y)
        for (int x = 1 + column * 6; x < 7 + column * 6; ++x) lit += frame[std::size_t(y * 98 + x)] != background;
    return lit;
}

TEST(SmartieScreen, WritesStayInTheirRowAndTheGrid) {
    Parameters p;
    Layout layout;
    ASSERT_EQ(LayOut(16, 8, p, layout), "");
    Screen screen(layout, p);
    const cells::FrameBuffer empty = screen.Render(false);
    // Past the end of a row: cut there, nothing on the next row.
    screen.SetPosition(15, 1);
    screen.Write("ABCD", 16);
    const cells::FrameBuffer cut = screen.Render(false);
    EXPECT_GT(LitInCell(cut, 14, 0, p.Background), 0);
    EXPECT_GT(LitInCell(cut, 15, 0, p.Background), 0);
    EXPECT_EQ(LitInCell(cut, 0, 1, p.Background), 0);
    // Outside the grid, at either end: nothing drawn anywhere.
    for (const auto& [x, y] : {std::pair{0, 1}, std::pair{1, 0}, std::pair{17, 1}, std::pair{1, 9}, std::pair{-5, 3}}) {
        Screen other(layout, p);
        other.SetPosition(x, y);
        other.Write("X", 16);
        EXPECT_EQ(other.Render(false), empty) << x << "," << y;
    }
    // The limit is kept even without a terminator in reach.
    const char unterminated[3] = {'Q', 'Q', 'Q'};
    screen.SetPosition(1, 5);
    EXPECT_TRUE(screen.Write(unterminated, 2));
    EXPECT_GT(LitInCell(screen.Render(false), 1, 4, p.Background), 0);
    EXPECT_EQ(LitInCell(screen.Render(false), 2, 4, p.Background), 0);
}

TEST(SmartieScreen, CustomCharactersOnlyForIndexOneToEight) {
    Parameters p;
    Layout layout;
    ASSERT_EQ(LayOut(16, 8, p, layout), "");
    Screen screen(layout, p);
    const uint8_t full[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    screen.DefineCustom(0, full);
    screen.DefineCustom(9, full);
    screen.SetPosition(1, 1);
    screen.Write("\x01\x08", 16);
    EXPECT_EQ(LitInCell(screen.Render(false), 0, 0, p.Background), 0);  // undefined: empty
    screen.DefineCustom(8, full);
    // Five columns of eight rows: the bits above the fifth are not the character's.
    EXPECT_EQ(LitInCell(screen.Render(false), 1, 0, p.Background), 40);
    // Backlight off: every colour at half its level, the text still there.
    const cells::FrameBuffer lit = screen.Render(false), dim = screen.Render(true);
    for (std::size_t i = 0; i < lit.size(); ++i) {
        const int r = lit[i] >> 5, g = (lit[i] >> 2) & 7, b = lit[i] & 3;
        ASSERT_EQ(dim[i], ((r / 2) << 5) | ((g / 2) << 2) | (b / 2)) << i;
    }
}

bool Drawable(char32_t c) { return c == U'Ä' || c == U'→' || c == U'é' || c == FullBlock; }

// LCD Smartie's text as DISPLAYDLL_Write receives it: UTF-8, its single-byte conversions,
// `$Chr(n)`, and its loader's replacement of 176, 158 and 131 to 136 by the codes 1 to 8.
TEST(SmartieCharacters, OneCharacterForEachSequenceAndTheRomForTheRest) {
    const struct {
        const char* What;
        std::string Bytes;
        std::u32string Characters;
    } cases[] = {
        {"ASCII and custom characters", "ab\x01\x08 ~\\", U"ab\x01\x08 ~\\"},
        {"two-, three- and four-byte sequences", "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", U"ä€😀"},
        {"a continuation byte the loader replaced", "\xC3\x04rger \xE2\x06\x92", U"Ärger →"},  // C3 84, E2 86 92
        {"a replaced byte whose sequence has no glyph stays a custom character", "\xDF\x03", U"°\x03"},  // not U+07C3
        {"the ROM's degree sign, full block and Greek letters", "25\xDF" "C \xFF\xFF\xE4\xF4\xF7\x7F", U"25°C ██µΩπ←"},
        {"a ROM code with no character here", "\xB5\xC3", U"\uFFFD\uFFFD"},
        // Each byte as the ROM has it: F4 is its Omega.
        {"sequences cut off, overlong or past Unicode", "\xF0\x9F\x98 \xC0\xAF \xF4\x90\x80\x80",
         U"\uFFFD\uFFFD\uFFFD \uFFFD\uFFFD Ω\uFFFD\uFFFD\uFFFD"},
        {"a surrogate", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) EXPECT_EQ(DecodeSmartieText(c.Bytes, Drawable), c.Characters) << c.What;
}

// LCD Smartie pads each line to the width in bytes, so a line with UTF-8 in it has fewer
// characters than bytes: it still fills its row, and a later shorter line leaves nothing behind.
TEST(SmartieScreen, ALinePaddedByBytesFillsItsRow) {
    Parameters p;
    Layout layout;
    ASSERT_EQ(LayOut(16, 2, p, layout), "");
    Screen reference(layout, p), screen(layout, p);
    reference.SetPosition(1, 1);
    reference.Write("\xC3\xA4\xC3\xA4" "ABCDEFGHIJKL", 16);  // two characters fewer than bytes
    screen.SetPosition(1, 1);
    EXPECT_TRUE(screen.Write("XXXXXXXXXXXXXXXX", 16));
    screen.SetPosition(1, 1);
    EXPECT_TRUE(screen.Write("\xC3\xA4\xC3\xA4" "ABCDEFGHIJKL", 16));
    EXPECT_EQ(screen.Render(false), reference.Render(false));
    EXPECT_FALSE(screen.Write("", 16));  // nothing covered, nothing changed
    screen.SetPosition(1, 1);
    EXPECT_FALSE(screen.Write("\xC3\xA4\xC3\xA4" "ABCDEFGHIJKL", 16));
}

// The drawing thread's half, over the recording port: a picture that costs more than a band (a
// slow port's delay count) goes in bands, the thread's stop is heeded between them, and after a
// power-up the whole picture goes until it has all gone, changed or not.
TEST(SmartieDrawer, LargePicturesInBandsAndAStopBetweenThem) {
    Parameters p;
    ASSERT_EQ(ReadParameters("delay=20", p), "");
    Layout layout;
    ASSERT_EQ(LayOut(16, 8, p, layout), "");
    recorder::Reset();
    Drawer drawer(p, layout.Grid);
    const Wanted wanted{Screen(layout, p), true, p.Contrast, 1};
    int asked = 0;
    EXPECT_FALSE(drawer.Draw(wanted, false, [&] { return ++asked > 2; }));  // before the Draw, then one band
    EXPECT_TRUE(drawer.PoweredUp());
    EXPECT_EQ(drawer.Bands(), 1u);
    EXPECT_TRUE(drawer.Draw(wanted, false, [] { return false; }));
    // At delay 20 a row of 98 pixels is 98 x 337 accesses: 3 rows a band, 23 bands in all.
    const uint32_t whole = drawer.Bands() - 1;
    EXPECT_EQ(whole, 23u);
    EXPECT_TRUE(drawer.Draw(wanted, false, [] { return false; }));  // nothing changed: nothing sent
    EXPECT_EQ(drawer.Bands(), 1u + whole);
    EXPECT_TRUE(drawer.Draw(wanted, true, [] { return false; }));  // a refresh: all of it again
    EXPECT_EQ(drawer.Bands(), 1u + 2 * whole);
    EXPECT_TRUE(recorder::RaisedErrors().empty());
}

}  // namespace
