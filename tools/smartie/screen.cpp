#include "tools/smartie/screen.hpp"

#include <algorithm>

#include "tools/font/font3x5.hpp"
#include "tools/font/font5x7.hpp"

namespace smartie {
namespace {

// Letters beyond ASCII that LCD Smartie's data commonly carries (Windows-1252 codes, which are
// Latin-1's here), in the 5 x 7 font's manner. Every other code outside ' ' to '~' has no glyph.
struct ExtraGlyph {
    uint8_t Code;
    uint8_t Rows[GlyphHeight];
};
constexpr ExtraGlyph Extras[] = {
    {0xA3, {0x06, 0x09, 0x08, 0x1C, 0x08, 0x08, 0x1F}},  // pound sign
    {0xB0, {0x0C, 0x12, 0x12, 0x0C, 0x00, 0x00, 0x00}},  // degree sign
    {0xB1, {0x04, 0x04, 0x1F, 0x04, 0x04, 0x00, 0x1F}},  // plus-minus
    {0xB2, {0x0C, 0x02, 0x04, 0x08, 0x0E, 0x00, 0x00}},  // superscript two
    {0xB3, {0x0C, 0x02, 0x0C, 0x02, 0x0C, 0x00, 0x00}},  // superscript three
    {0xB5, {0x00, 0x00, 0x11, 0x11, 0x13, 0x1D, 0x10}},  // micro sign
    {0xB7, {0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00}},  // middle dot
    {0xC4, {0x0A, 0x00, 0x0E, 0x11, 0x1F, 0x11, 0x11}},  // A diaeresis
    {0xD6, {0x0A, 0x00, 0x0E, 0x11, 0x11, 0x11, 0x0E}},  // O diaeresis
    {0xD7, {0x00, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x00}},  // multiplication sign
    {0xDC, {0x0A, 0x00, 0x11, 0x11, 0x11, 0x11, 0x0E}},  // U diaeresis
    {0xDF, {0x0E, 0x11, 0x11, 0x16, 0x11, 0x11, 0x16}},  // sharp s
    {0xE4, {0x0A, 0x00, 0x0E, 0x01, 0x0F, 0x11, 0x0F}},  // a diaeresis
    {0xE9, {0x02, 0x04, 0x0E, 0x11, 0x1F, 0x10, 0x0E}},  // e acute
    {0xF6, {0x00, 0x0A, 0x00, 0x0E, 0x11, 0x11, 0x0E}},  // o diaeresis
    {0xF7, {0x00, 0x04, 0x00, 0x1F, 0x00, 0x04, 0x00}},  // division sign
    {0xFC, {0x00, 0x0A, 0x00, 0x11, 0x11, 0x13, 0x0D}},  // u diaeresis
};

// A code the font has no glyph for: its glyph box in a checkerboard, which no letter resembles.
constexpr uint8_t Missing5x7[GlyphHeight] = {0x15, 0x0A, 0x15, 0x0A, 0x15, 0x0A, 0x15};
constexpr uint8_t Missing3x5[SmallGlyphHeight] = {5, 2, 5, 2, 5};

constexpr int Largest(int room, int need) { return need > 0 ? room / need : 0; }

// Draws `rows` (width x height, bit width-1 leftmost) into the box at (x, y) of boxWidth x
// boxHeight: a box pixel is lit where any source pixel under it is. A box a whole multiple of
// the source is plain block scaling.
void DrawInto(cells::FrameBuffer& frame, const uint8_t* rows, int width, int height, int x, int y, int boxWidth,
              int boxHeight, uint8_t colour) {
    for (int by = 0; by < boxHeight; ++by) {
        const int sy0 = by * height / boxHeight, sy1 = std::max(sy0 + 1, ((by + 1) * height + boxHeight - 1) / boxHeight);
        for (int bx = 0; bx < boxWidth; ++bx) {
            const int sx0 = bx * width / boxWidth, sx1 = std::max(sx0 + 1, ((bx + 1) * width + boxWidth - 1) / boxWidth);
            bool lit = false;
            for (int sy = sy0; sy < sy1 && !lit; ++sy) {
                for (int sx = sx0; sx < sx1 && !lit; ++sx) lit = (rows[sy] >> (width - 1 - sx)) & 1;
            }
            const int px = x + bx, py = y + by;
            if (lit && px >= 0 && px < VisibleWidth && py >= 0 && py < VisibleHeight)
                frame[static_cast<std::size_t>(py * VisibleWidth + px)] = colour;
        }
    }
}

}  // namespace

int FontWidth(FontKind font) { return font == FontKind::Classic5x7 ? GlyphWidth : SmallGlyphWidth; }
int FontHeight(FontKind font) { return font == FontKind::Classic5x7 ? GlyphHeight : SmallGlyphHeight; }
int FontCellWidth(FontKind font) { return FontWidth(font) + 1; }
int FontCellHeight(FontKind font) { return FontHeight(font) + 1; }

const uint8_t* FontGlyph(FontKind font, uint8_t code) {
    if (code >= ' ' && code <= '~') {
        return font == FontKind::Classic5x7 ? Glyphs[code - ' '] : SmallGlyphs[code - ' '];
    }
    if (font == FontKind::Classic5x7) {
        for (const ExtraGlyph& extra : Extras) {
            if (extra.Code == code) return extra.Rows;
        }
    }
    return nullptr;
}

std::string LayOut(int columns, int rows, const Parameters& parameters, Layout& out) {
    const std::string size = std::to_string(columns) + " x " + std::to_string(rows);
    if (columns < 1 || rows < 1) return "a display of " + size + " characters has no cells";
    if (rows > MaxLines) return size + " characters: the panel shows at most " + std::to_string(MaxLines) + " lines";
    const auto fits = [&](FontKind font) {
        return columns * FontCellWidth(font) <= VisibleWidth && rows * FontCellHeight(font) <= VisibleHeight;
    };
    FontKind font = parameters.Font.value_or(fits(FontKind::Classic5x7) ? FontKind::Classic5x7 : FontKind::Small3x5);
    int width = parameters.CellWidth, height = parameters.CellHeight;
    if (width == 0) {
        if (!fits(font)) {
            return size + " characters of the " + (font == FontKind::Classic5x7 ? "5x7" : "3x5") + " font need " +
                   std::to_string(columns * FontCellWidth(font)) + " x " + std::to_string(rows * FontCellHeight(font)) +
                   " pixels; the panel has 98 x 67";
        }
        // As large as fits, a glyph at most twice as tall as it is scaled wide.
        const int scaleX = std::min(Largest(VisibleWidth, columns * FontCellWidth(font)),
                                    Largest(VisibleHeight, rows * FontCellHeight(font)));
        const int scaleY = std::min(Largest(VisibleHeight, rows * FontCellHeight(font)), 2 * scaleX);
        width = scaleX * FontCellWidth(font), height = scaleY * FontCellHeight(font);
    }
    if (width < FontCellWidth(font) || height < FontCellHeight(font)) {
        return "cells of " + std::to_string(width) + " x " + std::to_string(height) + " pixels are smaller than the font's " +
               std::to_string(FontCellWidth(font)) + " x " + std::to_string(FontCellHeight(font));
    }
    if (columns * width > VisibleWidth || rows * height > VisibleHeight) {
        return size + " cells of " + std::to_string(width) + " x " + std::to_string(height) + " pixels need " +
               std::to_string(columns * width) + " x " + std::to_string(rows * height) + "; the panel has 98 x 67";
    }
    out = {{columns, rows, width, height, (VisibleWidth - columns * width) / 2, (VisibleHeight - rows * height) / 2},
           font, width / FontCellWidth(font), height / FontCellHeight(font)};
    return "";
}

Screen::Screen(const Layout& layout, const Parameters& parameters)
    : layout_(layout), background_(parameters.Background),
      text_(static_cast<std::size_t>(layout.Grid.Columns * layout.Grid.Rows), ' ') {
    for (std::size_t line = 0; line < lineColours_.size(); ++line)
        lineColours_[line] = parameters.LineColours[line].value_or(parameters.Foreground);
}

void Screen::SetPosition(int x, int y) { cursorX_ = x - 1, cursorY_ = y - 1; }

void Screen::Write(const char* text, std::size_t limit) {
    if (text == nullptr) return;
    const cells::CellGrid& grid = layout_.Grid;
    for (std::size_t i = 0; i < limit && text[i] != '\0'; ++i, ++cursorX_) {
        if (cursorY_ < 0 || cursorY_ >= grid.Rows || cursorX_ < 0 || cursorX_ >= grid.Columns) continue;
        text_[static_cast<std::size_t>(cursorY_ * grid.Columns + cursorX_)] = static_cast<uint8_t>(text[i]);
    }
}

void Screen::DefineCustom(int index, const uint8_t (&rows)[CustomCharHeight]) {
    if (index < 1 || index > CustomChars) return;
    for (int row = 0; row < CustomCharHeight; ++row)
        custom_[static_cast<std::size_t>(index - 1)][static_cast<std::size_t>(row)] = rows[row] & 0x1F;
}

void Screen::DrawCell(cells::FrameBuffer& frame, int column, int row) const {
    const cells::CellGrid& grid = layout_.Grid;
    const int x = grid.Left + column * grid.CellWidth, y = grid.Top + row * grid.CellHeight;
    for (int py = y; py < y + grid.CellHeight; ++py)
        std::fill_n(frame.begin() + py * VisibleWidth + x, grid.CellWidth, background_);
    const uint8_t code = text_[static_cast<std::size_t>(row * grid.Columns + column)];
    const uint8_t colour = lineColours_[static_cast<std::size_t>(row)];
    if (code >= CustomCharCode(1) && code <= CustomCharCode(CustomChars)) {
        // A custom character fills its cell but for the space column, as on a text LCD; where the
        // cell is narrower than 5 columns at the font's scale, it takes the whole cell.
        const int width = std::min(CustomCharWidth * layout_.ScaleX, grid.CellWidth);
        const int height = std::min(CustomCharHeight * layout_.ScaleY, grid.CellHeight);
        DrawInto(frame, custom_[code - CustomCharCode(1)].data(), CustomCharWidth, CustomCharHeight, x, y, width, height,
                 colour);
        return;
    }
    const FontKind font = layout_.Font;
    const uint8_t* rows = FontGlyph(font, code);
    if (rows == nullptr) rows = font == FontKind::Classic5x7 ? Missing5x7 : Missing3x5;
    DrawInto(frame, rows, FontWidth(font), FontHeight(font), x, y, FontWidth(font) * layout_.ScaleX,
             FontHeight(font) * layout_.ScaleY, colour);
}

cells::FrameBuffer Screen::Render(bool blank) const {
    cells::FrameBuffer frame;
    frame.fill(blank ? 0x00 : background_);
    if (blank) return frame;
    for (int row = 0; row < layout_.Grid.Rows; ++row) {
        for (int column = 0; column < layout_.Grid.Columns; ++column) DrawCell(frame, column, row);
    }
    return frame;
}

}  // namespace smartie
