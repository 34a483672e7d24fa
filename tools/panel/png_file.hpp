// PNG files: 8-bit RGB out, through stb_image_write (Debian's libstb-dev). It is header-only
// and builds with MinGW as well, so the native tool and c350panel.exe write the same files.
#pragma once
#include <string>

#include "decoder/image.hpp"

// Returns an error message, empty on success.
std::string WritePng(const std::string& path, const Image& image);

