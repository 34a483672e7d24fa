// A plain RGB picture, and the drawing the panel's pictures need: nearest-neighbour enlarging
// and a built-in 5x7 font for captions. No image format is involved here.
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "tools/font/font5x7.hpp"

struct Rgb {
    uint8_t R = 0, G = 0, B = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

struct Image {
    int Width = 0;
    int Height = 0;
    std::vector<uint8_t> Pixels;  // R, G, B for each pixel, rows top to bottom

    Image() = default;
    Image(int width, int height, Rgb fill = {});
    Rgb At(int x, int y) const;
    void Set(int x, int y, Rgb colour);
    void Fill(int x, int y, int width, int height, Rgb colour);  // clipped to the picture
    friend bool operator==(const Image&, const Image&) = default;
};

// Each pixel becomes a scale x scale block. From scale 3 up, the block's last row and column
// are drawn in GapColour, so the panel's pixel grid stays visible. The gap is black, a colour
// the panel can show anyway, so it does not cost an animation frame a palette entry.
constexpr Rgb GapColour{0, 0, 0};
Image Enlarge(const Image& image, int scale);

// ASCII text in the 5x7 font (tools/font) on a 6 x 8 grid; other characters show as '?'. Clipped.
void DrawText(Image& image, int x, int y, std::string_view text, Rgb colour);
