// PNG files through libpng: 8-bit RGB out, and any PNG back in as 8-bit RGB.
#pragma once
#include <optional>
#include <string>

#include "tools/panel/image.hpp"

// Returns an error message, empty on success.
std::string WritePng(const std::string& path, const Image& image);
// The picture, or nothing with `error` set.
std::optional<Image> ReadPng(const std::string& path, std::string& error);
