// A plain RGB picture: what the controller model shows on the glass, and what every output
// (the files, the monitor's window) draws from. No image format is involved here.
#pragma once
#include <cstdint>
#include <vector>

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
