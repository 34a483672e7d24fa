// The machine a Windows executable's file header names, read from its first bytes, to say why a
// library will not load (a 64-bit one in a 32-bit host). The bytes are anybody's file: every
// offset taken from them is checked against what was read before it is used.
#pragma once
#include <cstdint>
#include <optional>
#include <span>

// Nothing when `head` is not the start of a PE file (no "MZ", or no "PE\0\0" where its DOS
// header points, or that lies beyond what was read).
inline std::optional<unsigned> PeMachine(std::span<const uint8_t> head) {
    constexpr std::size_t PointerAt = 0x3C, SignatureAndMachine = 6;
    if (head.size() < PointerAt + 4 || head[0] != 'M' || head[1] != 'Z') return std::nullopt;
    const uint32_t pe = head[PointerAt] | head[PointerAt + 1] << 8 | head[PointerAt + 2] << 16 |
                        static_cast<uint32_t>(head[PointerAt + 3]) << 24;
    // The room left after `pe`, never `pe + 6`, which wraps for a pointer near 4 GB.
    if (pe > head.size() || head.size() - pe < SignatureAndMachine) return std::nullopt;
    if (head[pe] != 'P' || head[pe + 1] != 'E' || head[pe + 2] != 0 || head[pe + 3] != 0) return std::nullopt;
    return head[pe + 4] | head[pe + 5] << 8;
}
