// The drawing the panel's pictures need: nearest-neighbour enlarging and a built-in 5x7 font
// for captions.
#pragma once
#include <string_view>

#include "decoder/image.hpp"
#include "tools/font/font5x7.hpp"

// Each pixel becomes a scale x scale block. From scale 3 up, the block's last row and column
// are drawn in GapColour, so the panel's pixel grid stays visible. The gap is black, a colour
// the panel can show anyway, so it does not cost an animation frame a palette entry.
constexpr Rgb GapColour{0, 0, 0};
// The scale the panel's pictures take unless told otherwise: the virtual panel's frames and the
// monitor's window.
constexpr int DefaultScale = 4;
Image Enlarge(const Image& image, int scale);

// ASCII text in the 5x7 font (tools/font) on a 6 x 8 grid; other characters show as '?'. Clipped.
void DrawText(Image& image, int x, int y, std::string_view text, Rgb colour);
