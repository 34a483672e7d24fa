#include "tools/panel/drawing.hpp"

Image Enlarge(const Image& image, int scale) {
    Image large(image.Width * scale, image.Height * scale, GapColour);
    const int block = scale >= 3 ? scale - 1 : scale;
    for (int y = 0; y < image.Height; ++y) {
        for (int x = 0; x < image.Width; ++x) large.Fill(x * scale, y * scale, block, block, image.At(x, y));
    }
    return large;
}

void DrawText(Image& image, int x, int y, std::string_view text, Rgb colour) {
    DrawGlyphs(text, x, y, 1, [&](int px, int py) { image.Fill(px, py, 1, 1, colour); });
}
