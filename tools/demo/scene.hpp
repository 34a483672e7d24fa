// The demo's host-like scene, drawn the way an LCD host application draws: into its own
// 98 x 67 frame buffer of one byte per pixel (RRRGGGBB), then handing the driver the
// rectangles that changed. Shared by the demo host and the end-to-end test.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "controller/panel_geometry.hpp"

namespace scene {

constexpr int Width = VisibleWidth;
constexpr int Height = VisibleHeight;
using FrameBuffer = std::array<uint8_t, Width * Height>;

// One LCD_SendToGfxMemory call: a rectangle (first and last column and row) and the flag.
struct Update {
    uint16_t X1, Y1, X2, Y2;
    bool Flag;
};

// A pixel byte from 3 bits of red, 3 of green and 2 of blue.
constexpr uint8_t Colour(int red, int green, int blue) {
    return static_cast<uint8_t>((red & 7) << 5 | (green & 7) << 2 | (blue & 3));
}

constexpr int Steps = 13;
// Draws step `step` (0 to Steps - 1) into `buffer` and returns the updates that send every
// pixel it changed. Step 0 draws the whole screen.
std::vector<Update> DrawStep(int step, FrameBuffer& buffer);

}  // namespace scene
