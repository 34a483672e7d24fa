/*
 * Draws LCDd's cell calls into the frame buffer. Every call turns a column and row into a pixel
 * origin with CellX and CellY, then paints through Set, which drops any pixel outside the visible
 * area, so callers need not clip. Characters and icons go through Bitmap, which first clears the
 * whole cell to the background, so each one replaces what was in the cell. Bars paint only their
 * lit pixels. Big numbers clear their cells over the full grid height, then draw the scaled glyph.
 */
#include "tools/lcdd/canvas.hpp"

#include <algorithm>

#include "tools/font/font5x7.hpp"

namespace lcdd {
namespace {

struct IconPicture {
    int Icon;
    uint8_t Rows[GlyphHeight];
};

// Searched in order by IconBitmap; an icon number not listed here makes DrawIcon return false.
constexpr IconPicture Icons[] = {
    {IconHeartOpen, {0x00, 0x0A, 0x15, 0x11, 0x0A, 0x04, 0x00}},
    {IconHeartFilled, {0x00, 0x0A, 0x1F, 0x1F, 0x0E, 0x04, 0x00}},
    {IconArrowUp, {0x04, 0x0E, 0x15, 0x04, 0x04, 0x04, 0x04}},
    {IconArrowDown, {0x04, 0x04, 0x04, 0x04, 0x15, 0x0E, 0x04}},
    {IconArrowLeft, {0x00, 0x04, 0x08, 0x1F, 0x08, 0x04, 0x00}},
    {IconArrowRight, {0x00, 0x04, 0x02, 0x1F, 0x02, 0x04, 0x00}},
    {IconCheckboxOff, {0x00, 0x1F, 0x11, 0x11, 0x11, 0x1F, 0x00}},
    {IconCheckboxOn, {0x00, 0x1F, 0x1B, 0x15, 0x1B, 0x1F, 0x00}},
    {IconCheckboxGray, {0x00, 0x1F, 0x15, 0x1B, 0x15, 0x1F, 0x00}},
    {IconSelectorAtLeft, {0x10, 0x18, 0x1C, 0x1E, 0x1C, 0x18, 0x10}},
    {IconSelectorAtRight, {0x01, 0x03, 0x07, 0x0F, 0x07, 0x03, 0x01}},
    {IconEllipsis, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x15}},
};

constexpr int64_t MaxBarPixels = 1000;  // longer than any bar the panel can show

bool InGrid(int column, int row) { return column >= 0 && column < Columns && row >= 0 && row < Rows; }
int CellX(int column) { return GridLeft + column * CellWidth; }
int CellY(int row) { return GridTop + row * CellHeight; }

}  // namespace

// The pointer is into a constexpr table, so it stays valid for the whole program.
const GlyphRows* IconBitmap(int icon) {
    for (const IconPicture& picture : Icons) {
        if (picture.Icon == icon) return &picture.Rows;
    }
    return nullptr;
}

int BarPixels(int cells, int promille, int cellSize) {
    if (cells <= 0 || promille <= 0) return 0;
    // 64 bits: LCDd may pass any int. The result is clipped to the grid by the caller anyway.
    const int64_t whole = int64_t{cells} * cellSize;
    // Values over 1000 promille count as a full bar; adding 500 rounds to nearest. Example: 3
    // cells of 6 pixels at 250 promille gives (250 * 18 + 500) / 1000 = 5 pixels.
    return static_cast<int>(std::min<int64_t>((std::min(promille, 1000) * whole + 500) / 1000, MaxBarPixels));
}

// Cleared here so an unused pixel holds the background colour rather than zero.
Canvas::Canvas(uint8_t foreground, uint8_t background) : fg(foreground), bg(background) { Clear(); }

void Canvas::Set(int x, int y, uint8_t colour) {
    // The buffer is row-major: pixel (x, y) is at y * VisibleWidth + x.
    if (x >= 0 && x < VisibleWidth && y >= 0 && y < VisibleHeight) pixels[static_cast<std::size_t>(y * VisibleWidth + x)] = colour;
}

void Canvas::Fill(int x, int y, int width, int height, uint8_t colour) {
    for (int row = y; row < y + height; ++row) {
        for (int column = x; column < x + width; ++column) Set(column, row, colour);
    }
}

void Canvas::Clear() { pixels.fill(bg); }

// The whole cell: the glyph's pixels, and the space column and row beside it.
void Canvas::Bitmap(int column, int row, const GlyphRows& rows) {
    if (!InGrid(column, row)) return;
    Fill(CellX(column), CellY(row), CellWidth, CellHeight, bg);
    DrawBitmap(rows, CellX(column), CellY(row), 1, 1, [this](int x, int y) { Set(x, y, fg); });
}

void Canvas::Char(int column, int row, char c) { Bitmap(column, row, GlyphOf(c)); }

void Canvas::String(int column, int row, const char* text) {
    if (text == nullptr) return;
    // Stops at the string's end or the grid's last column, whichever comes first.
    for (int i = 0; text[i] != '\0' && column + i < Columns; ++i) Char(column + i, row, text[i]);
}

void Canvas::HBar(int column, int row, int cells, int promille) {
    if (!InGrid(column, row)) return;
    // Cut at the grid's right edge. Example: column 14 with 5 full cells asks for 30 pixels but
    // gets (16 - 14) * 6 = 12.
    const int length = std::min(BarPixels(cells, promille, CellWidth), (Columns - column) * CellWidth);
    Fill(CellX(column), CellY(row), length, GlyphHeight, fg);
}

void Canvas::VBar(int column, int row, int cells, int promille) {
    if (!InGrid(column, row)) return;
    // Cut at the grid's top. Example: row 2 with 4 full cells asks for 32 pixels but gets 24,
    // which starts at y 17 + 8 - 24 = 1, GridTop.
    const int length = std::min(BarPixels(cells, promille, CellHeight), (row + 1) * CellHeight);
    Fill(CellX(column), CellY(row) + CellHeight - length, GlyphWidth, length, fg);
}

bool Canvas::DrawIcon(int column, int row, int icon) {
    if (icon == IconBlockFilled) {
        // Reports the icon as drawn even when the cell is outside the grid and nothing is painted.
        if (InGrid(column, row)) Fill(CellX(column), CellY(row), CellWidth, CellHeight, fg);
        return true;
    }
    const GlyphRows* rows = IconBitmap(icon);
    if (rows == nullptr) return false;
    Bitmap(column, row, *rows);
    return true;
}

void Canvas::BigNumber(int column, int digit) {
    if (digit < 0 || digit > BigColon || column < 0 || column >= Columns) return;
    const bool colon = digit == BigColon;
    const GlyphRows& glyph = GlyphOf(colon ? ':' : static_cast<char>('0' + digit));
    const int cells = colon ? 1 : BigDigitCells;
    const int left = CellX(column), top = GridTop;
    // A digit near the right edge is cut at the grid's end, not carried past it.
    const int right = std::min(left + cells * CellWidth, GridLeft + Columns * CellWidth);
    Fill(left, top, right - left, Rows * CellHeight, bg);
    // The colon's lit columns start at its first cell's left edge; a digit sits BigDigitLeft in.
    const int x0 = colon ? left - BigColonFirstColumn * BigScaleX : left + BigDigitLeft;
    DrawBitmap(glyph, x0, top + BigDigitTop, BigScaleX, BigScaleY, [&](int x, int y) {
        // A block is drawn only when all of it lies between left and right. This drops blocks cut
        // by the edge, and the colon's unlit first column, which falls left of left.
        if (x >= left && x + BigScaleX <= right) Fill(x, y, BigScaleX, BigScaleY, fg);
    });
}

}  // namespace lcdd
