/*
 * Holds an RGB picture as one flat byte vector, three bytes per pixel row by row, which At and Set
 * index directly and Fill walks after clipping a rectangle.
 */
#include "decoder/image.hpp"

#include <cstddef>

Image::Image(int width, int height, Rgb fill) : Width(width), Height(height) {
    Pixels.reserve(static_cast<std::size_t>(width) * height * 3);
    for (int i = 0; i < width * height; ++i) Pixels.insert(Pixels.end(), {fill.R, fill.G, fill.B});
}

Rgb Image::At(int x, int y) const {
    const std::size_t at = (static_cast<std::size_t>(y) * Width + x) * 3;
    return {Pixels[at], Pixels[at + 1], Pixels[at + 2]};
}

void Image::Set(int x, int y, Rgb colour) {
    const std::size_t at = (static_cast<std::size_t>(y) * Width + x) * 3;
    Pixels[at] = colour.R;
    Pixels[at + 1] = colour.G;
    Pixels[at + 2] = colour.B;
}

void Image::Fill(int x, int y, int width, int height, Rgb colour) {
    // Starting at zero and stopping at Height clips the rectangle: y = -2 with height 5 touches
    // rows 0 to 2.
    for (int row = y < 0 ? 0 : y; row < y + height && row < Height; ++row) {
        for (int column = x < 0 ? 0 : x; column < x + width && column < Width; ++column) {
            Set(column, row, colour);
        }
    }
}
