// The image files of the Windows build of the panel tool, which has no libpng or libgif.
#include "tools/panel/gif_file.hpp"
#include "tools/panel/plain_files.hpp"
#include "tools/panel/png_file.hpp"

std::string WritePng(const std::string& path, const Image& image) { return plain::WritePng(path, image); }

std::string WriteGif(const std::string& path, std::span<const Frame> frames, int scale) {
    return plain::WriteGif(path, frames, scale);
}
