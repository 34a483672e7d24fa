// The record DLL_GetInfo hands to the host: the driver's name and eight fixed bytes.
#pragma once
#include <array>
#include <cstdint>

#include "host_interface/entry_points.hpp"

inline constexpr char DriverName[] = "MOTOROLA C236, C250, C350 COLOR LCD v1.0  (SSD1770)";

struct DriverInfo {
    char Name[256];      // zero-terminated, zero-filled to the end
    std::array<uint8_t, 8> Fields;  // the host's own layout; the driver only ever writes these values
};
static_assert(sizeof(DriverInfo) == DriverInfoSize, "the host expects 264 bytes, no gaps");

constexpr DriverInfo MakeDriverInfo() {
    DriverInfo info{};
    for (uint32_t i = 0; i + 1 < sizeof DriverName; ++i) info.Name[i] = DriverName[i];
    info.Fields = {1, 0, 0, 1, 0, 6, 8, 6};
    return info;
}
