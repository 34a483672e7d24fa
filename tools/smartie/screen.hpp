// LCD Smartie's text display on the panel: the grid laid out on the glass, what each cell holds,
// and the cells drawn into the panel's frame buffer.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/cells/cell_grid.hpp"
#include "tools/smartie/characters.hpp"
#include "tools/smartie/parameters.hpp"

namespace smartie {

constexpr int CustomCharWidth = 5, CustomCharHeight = 8;  // as a text LCD's: bit 4 the leftmost column

struct Layout {
    cells::CellGrid Grid;
    FontKind Font;
    int ScaleX, ScaleY;  // each font pixel as a block of ScaleX x ScaleY
};

// The grid for SizeX x SizeY cells: the font and cell size asked for, or else the largest that
// fit, centred on the glass. Returns "" or why it cannot fit.
std::string LayOut(int columns, int rows, const Parameters& parameters, Layout& out);

// The font's rows for `character` (bit Width-1 the leftmost column), null where it has no glyph.
const uint8_t* FontGlyph(FontKind font, char32_t character);
int FontWidth(FontKind font);   // of a glyph
int FontHeight(FontKind font);
int FontCellWidth(FontKind font);   // with its column and row of space
int FontCellHeight(FontKind font);

class Screen {
public:
    Screen(const Layout& layout, const Parameters& parameters);

    // 1-based, as LCD Smartie counts. A cursor outside the grid makes the next Write draw nothing.
    void SetPosition(int x, int y);
    // The text from the cursor on (characters.hpp), to the end of its row (never to the next),
    // ending at the first zero or after `limit` bytes. A Write covers one cell per byte, as on a
    // text LCD, so a line LCD Smartie pads to the width in bytes fills its row: its characters
    // take the first of those cells and spaces the rest. Returns whether a cell changed.
    bool Write(const char* text, std::size_t limit);
    // Index 1 to 8; anything else is ignored. Rows as a text LCD takes them (5 low bits used).
    // Returns whether the character changed.
    bool DefineCustom(int index, const uint8_t (&rows)[CustomCharHeight]);
    // LCD Smartie's $Color: every line's text in `colour` (RRRGGGBB) from now on, in place of the
    // colour parameters. Returns whether it changed.
    bool SetTextColour(uint8_t colour);

    // The whole picture; where `dim` (the backlight off), every colour at half its brightness.
    cells::FrameBuffer Render(bool dim) const;
    const Layout& GetLayout() const { return layout_; }

private:
    void DrawCell(cells::FrameBuffer& frame, int column, int row) const;

    Layout layout_;
    uint8_t background_;
    std::array<uint8_t, MaxLines> lineColours_;
    std::optional<uint8_t> textColour_;
    std::vector<char32_t> text_;  // row by row, spaces to begin with
    std::array<std::array<uint8_t, CustomCharHeight>, CustomChars> custom_{};
    int cursorX_ = 0, cursorY_ = 0;  // 0-based
};

}  // namespace smartie
