#include "tools/smartie/screen.hpp"

#include <algorithm>

#include "tools/cells/backlight.hpp"
#include "tools/font/font3x5.hpp"
#include "tools/font/font5x7.hpp"
#include "tools/font/font5x7_extra.hpp"

namespace smartie {
namespace {

// A code the font has no glyph for: its glyph box in a checkerboard, which no letter resembles.
constexpr uint8_t Missing5x7[GlyphHeight] = {0x15, 0x0A, 0x15, 0x0A, 0x15, 0x0A, 0x15};
constexpr uint8_t Missing3x5[SmallGlyphHeight] = {5, 2, 5, 2, 5};
// The ROM's full block as LCD Smartie's own (its custom character 2): every row of the custom
// characters' 5 x 8, so that its bars look the same whichever it writes.
constexpr uint8_t FullBlockRows[CustomCharHeight] = {0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F};

bool DrawnIn5x7(char32_t character) {
    return character == FullBlock || FontGlyph(FontKind::Classic5x7, character) != nullptr;
}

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

const uint8_t* FontGlyph(FontKind font, char32_t character) {
    if (character >= U' ' && character <= U'~') {
        return font == FontKind::Classic5x7 ? Glyphs[character - U' '] : SmallGlyphs[character - U' '];
    }
    return font == FontKind::Classic5x7 ? ExtraGlyphOf(character) : nullptr;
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
      text_(static_cast<std::size_t>(layout.Grid.Columns * layout.Grid.Rows), U' ') {
    for (std::size_t line = 0; line < lineColours_.size(); ++line)
        lineColours_[line] = parameters.LineColours[line].value_or(parameters.Foreground);
}

void Screen::SetPosition(int x, int y) { cursorX_ = x - 1, cursorY_ = y - 1; }

bool Screen::Write(const char* text, std::size_t limit) {
    if (text == nullptr) return false;
    std::size_t length = 0;
    while (length < limit && text[length] != '\0') ++length;
    // Decoded in the 5 x 7 font's terms in every layout: which character a byte stands for does
    // not depend on the font it is drawn in.
    const std::u32string characters = DecodeSmartieText(std::string_view(text, length), DrawnIn5x7);
    const cells::CellGrid& grid = layout_.Grid;
    bool changed = false;
    for (std::size_t i = 0; i < length; ++i, ++cursorX_) {
        if (cursorY_ < 0 || cursorY_ >= grid.Rows || cursorX_ < 0 || cursorX_ >= grid.Columns) continue;
        char32_t& cell = text_[static_cast<std::size_t>(cursorY_ * grid.Columns + cursorX_)];
        const char32_t now = i < characters.size() ? characters[i] : U' ';
        changed = changed || cell != now;
        cell = now;
    }
    return changed;
}

bool Screen::DefineCustom(int index, const uint8_t (&rows)[CustomCharHeight]) {
    if (index < 1 || index > CustomChars) return false;
    bool changed = false;
    for (int row = 0; row < CustomCharHeight; ++row) {
        uint8_t& stored = custom_[static_cast<std::size_t>(index - 1)][static_cast<std::size_t>(row)];
        changed = changed || stored != (rows[row] & 0x1F);
        stored = rows[row] & 0x1F;
    }
    return changed;
}

bool Screen::SetTextColour(uint8_t colour) {
    const bool changed = textColour_ != colour;
    textColour_ = colour;
    return changed;
}

void Screen::DrawCell(cells::FrameBuffer& frame, int column, int row) const {
    const cells::CellGrid& grid = layout_.Grid;
    const int x = grid.Left + column * grid.CellWidth, y = grid.Top + row * grid.CellHeight;
    for (int py = y; py < y + grid.CellHeight; ++py)
        std::fill_n(frame.begin() + py * VisibleWidth + x, grid.CellWidth, background_);
    const char32_t character = text_[static_cast<std::size_t>(row * grid.Columns + column)];
    const uint8_t colour = textColour_.value_or(lineColours_[static_cast<std::size_t>(row)]);
    const bool custom = character >= CustomCharCode(1) && character <= CustomCharCode(CustomChars);
    if (custom || character == FullBlock) {
        // A custom character fills its cell but for the space column, as on a text LCD; where the
        // cell is narrower than 5 columns at the font's scale, it takes the whole cell.
        const int width = std::min(CustomCharWidth * layout_.ScaleX, grid.CellWidth);
        const int height = std::min(CustomCharHeight * layout_.ScaleY, grid.CellHeight);
        const uint8_t* rows = custom ? custom_[character - CustomCharCode(1)].data() : FullBlockRows;
        DrawInto(frame, rows, CustomCharWidth, CustomCharHeight, x, y, width, height, colour);
        return;
    }
    const FontKind font = layout_.Font;
    const uint8_t* rows = FontGlyph(font, character);
    if (rows == nullptr) rows = font == FontKind::Classic5x7 ? Missing5x7 : Missing3x5;
    DrawInto(frame, rows, FontWidth(font), FontHeight(font), x, y, FontWidth(font) * layout_.ScaleX,
             FontHeight(font) * layout_.ScaleY, colour);
}

cells::FrameBuffer Screen::Render(bool dim) const {
    cells::FrameBuffer frame;
    frame.fill(background_);
    for (int row = 0; row < layout_.Grid.Rows; ++row) {
        for (int column = 0; column < layout_.Grid.Columns; ++column) DrawCell(frame, column, row);
    }
    return dim ? cells::Dimmed(frame) : frame;
}

}  // namespace smartie
