// A grid of character cells on the panel's 98 x 67 frame buffer (one byte per pixel, RRRGGGBB),
// as the hosts that draw text into pixels (the LCDd module, the LCD Smartie plugin) lay it out.
#pragma once
#include <array>
#include <cstdint>

#include "controller/panel_geometry.hpp"

namespace cells {

using FrameBuffer = std::array<uint8_t, FrameBufferSize>;

// Columns x Rows cells of CellWidth x CellHeight pixels, the first cell's top left at (Left, Top).
struct CellGrid {
    int Columns, Rows, CellWidth, CellHeight, Left, Top;
};

}  // namespace cells
