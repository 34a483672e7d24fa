// Any PNG back in as 8-bit RGB, through libpng: the tests' reader, independent of our writer
// (stb_image_write). The tools themselves link no libpng.
#pragma once
#include <optional>
#include <string>

#include "decoder/image.hpp"

// The picture, or nothing with `error` set.
std::optional<Image> ReadPng(const std::string& path, std::string& error);
