// The start-up picture's packer: reads the picture from a PNG file and packs it into the
// controller's 12-bit pixel format, as the driver sends it (see controller/startup_picture.hpp).
//
// A 12-bit pixel holds red in bits 11-8, green in bits 7-4 and blue in bits 3-0. Each 8-bit
// channel becomes the nearest of the panel's 16 levels, round(v / 17); channels that are
// multiples of 17 (0x00, 0x11, ... 0xFF) are exact. Pixels are packed in pairs, left to right,
// rows top to bottom, with no gap between rows:
//   byte 0: first pixel bits 11-8 (high nibble), first pixel bits 7-4 (low nibble)
//   byte 1: first pixel bits 3-0 (high nibble), second pixel bits 11-8 (low nibble)
//   byte 2: second pixel bits 7-4 (high nibble), second pixel bits 3-0 (low nibble)
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// An 8-bit RGB image: Width * Height pixels of three bytes (red, green, blue), rows top to
// bottom.
struct RgbImage {
    uint32_t Width = 0;
    uint32_t Height = 0;
    std::vector<uint8_t> Rgb;
};

// The panel level (0-15) nearest to an 8-bit channel value.
uint8_t PanelLevel(uint8_t channel);

// Every row of an image of even width, packed. Throws std::invalid_argument for an odd width
// or pixel data of the wrong size.
std::vector<uint8_t> PackPixels(const RgbImage& image);

// The start-up picture packed; throws std::invalid_argument, naming both sizes, unless the
// image is exactly StartupPictureWidth x StartupPictureHeight.
std::vector<uint8_t> PackStartupPicture(const RgbImage& image);

// How many pixels have a channel that is not an exact panel level (not a multiple of 17).
std::size_t CountInexactPixels(const RgbImage& image);

// Reads a PNG of any colour type and bit depth libpng reads, as 8-bit RGB: palette and grey
// become RGB, 16-bit channels are scaled to 8. The stored values are taken as they are (no
// gamma correction). Alpha is accepted only where every pixel is fully opaque, since the panel
// has no transparency. Throws std::runtime_error with the path and the reason.
RgbImage ReadPng(const std::string& path);

// The include file's text: a header comment naming `sourceName`, then one line per row of
// `rowBytes` bytes, "0x12, 0x34, ...,".
std::string FormatPictureInclude(std::span<const uint8_t> packed, std::size_t rowBytes,
                                 const std::string& sourceName);

// What pack_picture does: reads `pngPath`, packs it as the start-up picture and writes the
// include file to `includePath` (through a temporary file beside it, so a failure leaves the
// old file alone). Returns the number of inexact pixels; throws on any error.
std::size_t PackPictureFile(const std::string& pngPath, const std::string& includePath);
