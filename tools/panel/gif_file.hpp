// The session as an animated GIF, looping forever, through our own encoder (gif_file.cpp).
#pragma once
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "decoder/image.hpp"
#include "tools/panel/session.hpp"

// Each frame is enlarged by `scale` and shown for its DelayMs. Every frame carries its own
// colour table: exact when the frame has at most 256 colours (every one-byte frame does),
// otherwise the colours are merged into at most 256 (see IndexColours). Returns an error
// message, empty on success.
std::string WriteGif(const std::string& path, std::span<const Frame> frames, int scale);

// The same a frame at a time, straight to the file (made at the first frame), so that a session
// of any length is never held whole.
class GifWriter {
public:
    GifWriter(std::string path, int scale) : path_(std::move(path)), scale_(scale) {}
    void Add(const Frame& frame);  // the first one gives the picture's size
    std::string Close();           // an error message, empty on success

    // The LZW coder's table, kept from frame to frame (gif_file.cpp).
    struct CodeTable {
        std::vector<uint16_t> Longer;  // the code of a string and one more index; 0: none yet
        std::vector<uint32_t> Set;     // the entries of Longer that are not 0
    };

private:
    std::string path_;
    int scale_;
    CodeTable table_;
    std::ofstream file_;
    bool started_ = false;
    int error_ = 0;  // why the file did not open
};

struct IndexedImage {
    std::vector<Rgb> Palette;      // at most 256 entries
    std::vector<uint8_t> Indices;  // one per pixel, rows top to bottom
};
// Exact if the picture has at most 256 colours. Otherwise precision is dropped one bit at a
// time (blue, then red, then green, as the eye minds those least) until at most 256 colour
// groups remain, and each group shows as the mean of its pixels.
IndexedImage IndexColours(const Image& image);
