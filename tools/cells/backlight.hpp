// The backlight off, on a panel whose light has no switch of its own: every colour at half its
// level, as an unlit text LCD stays readable, dimmer. For the hosts that draw text into pixels.
#pragma once
#include <algorithm>
#include <cstdint>

#include "tools/cells/cell_grid.hpp"

namespace cells {

// Red (bits 7-5), green (4-2) and blue (1-0) of each RRRGGGBB pixel halved.
inline FrameBuffer Dimmed(const FrameBuffer& frame) {
    FrameBuffer dim;
    std::transform(frame.begin(), frame.end(), dim.begin(), [](uint8_t p) {
        return static_cast<uint8_t>(((p >> 6) << 5) | (((p >> 3) & 3) << 2) | ((p & 3) >> 1));
    });
    return dim;
}

}  // namespace cells
