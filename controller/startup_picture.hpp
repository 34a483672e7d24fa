// The driver's own picture, shown for two seconds by the first power-up after loading.
#pragma once
#include <array>
#include <cstdint>

// 67 rows of 102 pixels, 12 bits each (red in bits 11-8, green 7-4, blue 3-0), packed in pairs
// into three bytes: R1G1 B1R2 G2B2. Generated from startup_picture.png by tools/picture.
constexpr uint32_t StartupPictureWidth = 102;
constexpr uint32_t StartupPictureHeight = 67;
constexpr uint32_t StartupPictureRowBytes = StartupPictureWidth / 2 * 3;  // 153
// How long it stays up before the power-up goes on.
constexpr uint16_t StartupPicturePauseMs = 2000;
extern const std::array<uint8_t, StartupPictureRowBytes * StartupPictureHeight> StartupPicture;
