// PNG files: 8-bit RGB out, through stb_image_write (Debian's libstb-dev). It is header-only
// and builds with MinGW as well, so the native tool and c350panel.exe write the same files.
#pragma once
#include <optional>
#include <string>

#include "tools/panel/image.hpp"

// Returns an error message, empty on success.
std::string WritePng(const std::string& path, const Image& image);

// Any PNG back in as 8-bit RGB, through libpng: the tests' reader, independent of the writer.
// It is in png_read.cpp, which only the native tests link (library c350panelfiles); the tool
// itself links no libpng. The picture, or nothing with `error` set.
std::optional<Image> ReadPng(const std::string& path, std::string& error);
