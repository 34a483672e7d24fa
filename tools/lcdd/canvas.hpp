// The picture the LCDd module keeps: LCDd's character cells, bars, icons and big digits drawn
// into the driver's 98 x 67 frame buffer, one byte per pixel (RRRGGGBB).
#pragma once
#include <array>
#include <cstdint>

#include "controller/controller.hpp"
#include "tools/cells/backlight.hpp"
#include "tools/cells/cell_grid.hpp"
#include "tools/font/font5x7.hpp"

namespace lcdd {

// 16 columns by 8 rows of 6 x 8 cells: the 5 x 7 font with one column and one row of space.
// The 96 x 64 grid sits one pixel in from the left and top of the 98 x 67 glass.
constexpr int Columns = 16;
constexpr int Rows = 8;
constexpr int CellWidth = 6;
constexpr int CellHeight = 8;
constexpr int GridLeft = 1;
constexpr int GridTop = 1;
constexpr cells::CellGrid Grid{Columns, Rows, CellWidth, CellHeight, GridLeft, GridTop};

// A big digit is its 5 x 7 glyph with every font pixel drawn as a block of BigScaleX x
// BigScaleY: 15 x 35 pixels, one pixel in from the left of its three cells and centred in
// the grid's height. The colon (num 10) takes one cell: the glyph's two lit columns, 6 wide.
constexpr int BigDigitCells = 3;
constexpr int BigScaleX = 3;
constexpr int BigScaleY = 5;
constexpr int BigDigitLeft = 1;  // within its first cell
constexpr int BigDigitTop = (Rows * CellHeight - GlyphHeight * BigScaleY) / 2;  // within the grid
constexpr int BigColon = 10;
constexpr int BigColonFirstColumn = 1;  // of the ':' glyph
constexpr int BigColonColumns = 2;

// LCDd's icon numbers (as LCDd 0.5.9 passes them to icon()).
enum Icon : int {
    IconBlockFilled = 0x100,
    IconHeartOpen = 0x108,
    IconHeartFilled = 0x109,
    IconArrowUp = 0x110,
    IconArrowDown = 0x111,
    IconArrowLeft = 0x112,
    IconArrowRight = 0x113,
    IconCheckboxOff = 0x120,
    IconCheckboxOn = 0x121,
    IconCheckboxGray = 0x122,
    IconSelectorAtLeft = 0x128,
    IconSelectorAtRight = 0x129,
    IconEllipsis = 0x130,
};

// The 5 x 7 picture of an icon, rows as in the font (bit 4 the leftmost column); null for an
// icon this module does not draw. The filled block is drawn over the whole cell instead.
using GlyphRows = uint8_t[GlyphHeight];
const GlyphRows* IconBitmap(int icon);

using cells::FrameBuffer;

class Canvas {
public:
    Canvas(uint8_t foreground, uint8_t background);

    // Cells count from 0 here; anything outside the grid is left out.
    void Clear();
    void Char(int column, int row, char c);
    void String(int column, int row, const char* text);
    // A bar of `promille` thousandths of `cells` cells, rounded to whole pixels: rightwards from
    // the left of the cell, or upwards from its bottom. Only the lit part is drawn. An hbar is
    // as high as a glyph (7 pixels), a vbar as wide (5 pixels).
    void HBar(int column, int row, int cells, int promille);
    void VBar(int column, int row, int cells, int promille);
    bool DrawIcon(int column, int row, int icon);  // false for an icon it does not draw
    void BigNumber(int column, int digit);          // 0-9, or BigColon; others are ignored

    const FrameBuffer& Pixels() const { return pixels; }

private:
    void Set(int x, int y, uint8_t colour);
    void Fill(int x, int y, int width, int height, uint8_t colour);
    void Bitmap(int column, int row, const GlyphRows& rows);

    uint8_t fg, bg;
    FrameBuffer pixels{};
};

// Pixels of a bar: promille of cells x cellSize, rounded to nearest, within 0 and the whole.
int BarPixels(int cells, int promille, int cellSize);

// The picture as the panel shows it with the backlight off: each colour at half its level (the
// rule the LCD Smartie plugin shares).
using cells::Dimmed;

}  // namespace lcdd
