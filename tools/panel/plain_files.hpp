// PNG and GIF files written by our own code, for the build of the panel tool that has no
// libpng or libgif: the Windows one. Plain means simple, not small: the PNG's image data is
// stored without compression and the GIF's LZW codes never grow past 9 bits. Both are files
// any viewer reads; the native tests read them back with libpng and libgif.
#pragma once
#include <span>
#include <string>

#include "tools/panel/image.hpp"
#include "tools/panel/session.hpp"

namespace plain {

// Return an error message, empty on success; the same contracts as png_file.hpp and gif_file.hpp.
std::string WritePng(const std::string& path, const Image& image);
std::string WriteGif(const std::string& path, std::span<const Frame> frames, int scale);

}  // namespace plain
