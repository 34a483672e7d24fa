// The module's rendering: cells from the font table, bars in pixels, icons, big digits and the
// dimmed picture.
#include "tools/lcdd/canvas.hpp"

#include <gtest/gtest.h>

#include "tools/font/font5x7.hpp"

namespace {

using namespace lcdd;

constexpr uint8_t Fg = 0xE0, Bg = 0x03;

uint8_t At(const Canvas& canvas, int x, int y) { return canvas.Pixels()[static_cast<std::size_t>(y * VisibleWidth + x)]; }

// Every pixel of cell (column, row) against a 5 x 7 picture, the space column and row as Bg.
void ExpectCell(const Canvas& canvas, int column, int row, const uint8_t (&rows)[GlyphHeight]) {
    for (int y = 0; y < CellHeight; ++y) {
        for (int x = 0; x < CellWidth; ++x) {
            const bool lit = y < GlyphHeight && x < GlyphWidth && (rows[y] & (0x10 >> x));
            ASSERT_EQ(At(canvas, GridLeft + column * CellWidth + x, GridTop + row * CellHeight + y), lit ? Fg : Bg)
                << "cell " << column << "," << row << " pixel " << x << "," << y;
        }
    }
}

int CountOf(const Canvas& canvas, uint8_t colour) {
    int count = 0;
    for (const uint8_t p : canvas.Pixels()) count += p == colour;
    return count;
}

TEST(Canvas, CharactersAreTheFontsGlyphsInTheirCells) {
    struct Case {
        int Column, Row;
        char C;
        char Shown;
    } const cases[] = {{0, 0, 'A', 'A'}, {15, 7, 'g', 'g'}, {7, 3, '~', '~'}, {3, 5, '\x7f', '?'}, {1, 1, '\xB0', '?'}};
    for (const Case& c : cases) {
        Canvas canvas(Fg, Bg);
        canvas.Char(c.Column, c.Row, c.C);
        ExpectCell(canvas, c.Column, c.Row, GlyphOf(c.Shown));
    }
}

TEST(Canvas, StringStopsAtTheRightEdgeAndOffGridCellsAreLeftOut) {
    Canvas canvas(Fg, Bg);
    canvas.String(13, 2, "WXYZ");
    ExpectCell(canvas, 13, 2, GlyphOf('W'));
    ExpectCell(canvas, 15, 2, GlyphOf('Y'));
    ExpectCell(canvas, 0, 3, GlyphOf(' '));  // no wrap onto the next row

    Canvas untouched(Fg, Bg);
    for (const auto& [column, row] : {std::pair{-1, 0}, {16, 0}, {0, -1}, {0, 8}}) untouched.Char(column, row, '#');
    untouched.String(2, 2, nullptr);
    EXPECT_EQ(CountOf(untouched, Bg), VisibleWidth * VisibleHeight);
}

// A bar's lit pixels: a run from the cell's left edge (hbar) or bottom edge (vbar).
TEST(Canvas, BarsAreTheirThousandthsOfTheirCellsInPixels) {
    struct Case {
        int Cells, Promille, Pixels;
    } const hbars[] = {{16, 520, 50}, {1, 1000, 6}, {3, 500, 9}, {2, 1, 0}, {4, 0, 0}, {5, -20, 0}, {2, 1500, 12}, {0, 800, 0}};
    for (const Case& c : hbars) {
        Canvas canvas(Fg, Bg);
        canvas.HBar(0, 2, c.Cells, c.Promille);
        EXPECT_EQ(CountOf(canvas, Fg), c.Pixels * GlyphHeight) << c.Cells << " cells at " << c.Promille;
        if (c.Pixels > 0) {
            EXPECT_EQ(At(canvas, GridLeft + c.Pixels - 1, GridTop + 2 * CellHeight + GlyphHeight - 1), Fg);
            EXPECT_EQ(At(canvas, GridLeft + c.Pixels, GridTop + 2 * CellHeight), Bg);
        }
    }
    const Case vbars[] = {{8, 312, 20}, {1, 1000, 8}, {3, 500, 12}, {2, 3, 0}, {2, 1200, 16}};
    for (const Case& c : vbars) {
        Canvas canvas(Fg, Bg);
        canvas.VBar(4, 7, c.Cells, c.Promille);
        EXPECT_EQ(CountOf(canvas, Fg), c.Pixels * GlyphWidth) << c.Cells << " cells at " << c.Promille;
        const int bottom = GridTop + Rows * CellHeight - 1, x = GridLeft + 4 * CellWidth;
        if (c.Pixels > 0) EXPECT_EQ(At(canvas, x + GlyphWidth - 1, bottom - c.Pixels + 1), Fg);
        EXPECT_EQ(At(canvas, x, bottom - c.Pixels), Bg);
    }
}

TEST(Canvas, BarsAreClippedToTheGrid) {
    Canvas canvas(Fg, Bg);
    canvas.HBar(14, 0, 16, 1000);  // LCDd's length reaches past the right edge
    EXPECT_EQ(CountOf(canvas, Fg), 2 * CellWidth * GlyphHeight);
    Canvas tall(Fg, Bg);
    tall.VBar(0, 1, 8, 1000);  // two rows up to the top
    EXPECT_EQ(CountOf(tall, Fg), 2 * CellHeight * GlyphWidth);
}

TEST(Canvas, IconsAreTheirPicturesAndTheBlockFillsItsCell) {
    for (const int icon : {IconHeartOpen, IconHeartFilled, IconArrowUp, IconArrowDown, IconArrowLeft, IconArrowRight,
                           IconCheckboxOff, IconCheckboxOn, IconCheckboxGray}) {
        Canvas canvas(Fg, Bg);
        ASSERT_TRUE(canvas.DrawIcon(3, 4, icon));
        ASSERT_NE(IconBitmap(icon), nullptr);
        ExpectCell(canvas, 3, 4, *IconBitmap(icon));
    }
    Canvas block(Fg, Bg);
    EXPECT_TRUE(block.DrawIcon(0, 0, IconBlockFilled));
    EXPECT_EQ(CountOf(block, Fg), CellWidth * CellHeight);
    EXPECT_EQ(At(block, GridLeft + CellWidth - 1, GridTop + CellHeight - 1), Fg);

    Canvas unknown(Fg, Bg);
    EXPECT_FALSE(unknown.DrawIcon(0, 0, 0x208));  // LCDd draws those itself
    EXPECT_EQ(CountOf(unknown, Bg), VisibleWidth * VisibleHeight);
}

// The expected big digit, straight from the font: a font pixel is a BigScaleX x BigScaleY block.
void ExpectBig(const Canvas& canvas, int column, char c, int firstFontColumn, int fontColumns, int left) {
    const int x0 = GridLeft + column * CellWidth + left, y0 = GridTop + BigDigitTop;
    for (int y = 0; y < GlyphHeight * BigScaleY; ++y) {
        for (int x = 0; x < fontColumns * BigScaleX; ++x) {
            const bool lit = GlyphOf(c)[y / BigScaleY] & (0x10 >> (firstFontColumn + x / BigScaleX));
            ASSERT_EQ(At(canvas, x0 + x, y0 + y), lit ? Fg : Bg) << c << " at " << x << "," << y;
        }
    }
}

TEST(Canvas, BigDigitsAreTheFontsGlyphsEnlarged) {
    for (int digit = 0; digit <= 9; ++digit) {
        Canvas canvas(Fg, Bg);
        canvas.BigNumber(4, digit);
        ExpectBig(canvas, 4, static_cast<char>('0' + digit), 0, GlyphWidth, BigDigitLeft);
        int lit = 0;
        for (const uint8_t row : GlyphOf(static_cast<char>('0' + digit))) lit += __builtin_popcount(row);
        EXPECT_EQ(CountOf(canvas, Fg), lit * BigScaleX * BigScaleY);
    }
    Canvas colon(Fg, Bg);
    colon.BigNumber(7, BigColon);
    ExpectBig(colon, 7, ':', BigColonFirstColumn, BigColonColumns, 0);
    EXPECT_EQ(CountOf(colon, Fg), 8 * BigScaleX * BigScaleY);  // the glyph's two 2 x 2 dots
}

TEST(Canvas, BigDigitsClearTheirCellsAndStayInTheGrid) {
    Canvas canvas(Fg, Bg);
    canvas.String(0, 0, "################");
    canvas.BigNumber(0, 1);
    for (int x = 0; x < BigDigitCells * CellWidth; ++x) {
        EXPECT_EQ(At(canvas, GridLeft + x, GridTop), Bg) << x;  // the row of '#' under the digit is gone
    }
    Canvas edge(Fg, Bg);
    edge.BigNumber(15, 8);  // one cell left for three
    for (int y = 0; y < VisibleHeight; ++y) EXPECT_EQ(At(edge, VisibleWidth - 1, y), Bg);
    EXPECT_GT(CountOf(edge, Fg), 0);

    Canvas ignored(Fg, Bg);
    for (const auto& [column, digit] : {std::pair{0, 11}, {0, -1}, {16, 3}, {-1, 3}}) ignored.BigNumber(column, digit);
    EXPECT_EQ(CountOf(ignored, Bg), VisibleWidth * VisibleHeight);
}

TEST(Canvas, DimmedHalvesEachColour) {
    FrameBuffer frame{};
    const std::pair<uint8_t, uint8_t> cases[] = {{0xFF, 0x6D}, {0xE0, 0x60}, {0x1C, 0x0C}, {0x03, 0x01}, {0x01, 0x00}, {0x00, 0x00}};
    for (std::size_t i = 0; i < std::size(cases); ++i) frame[i] = cases[i].first;
    const FrameBuffer dim = Dimmed(frame);
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(dim[i], cases[i].second) << i;
}

}  // namespace
