#include <array>
#include <cstddef>
#include <unordered_map>

#include "tools/panel/gif_file.hpp"

IndexedImage IndexColours(const Image& image) {
    struct Group {
        uint8_t Index;
        std::array<uint64_t, 3> Sum;
        uint64_t Count;
    };
    std::array<int, 3> keep = {8, 8, 8};  // bits kept of red, green and blue
    constexpr int DropOrder[] = {2, 0, 1};
    for (int step = 0;; ++step) {
        std::unordered_map<uint32_t, Group> groups;
        IndexedImage indexed;
        indexed.Indices.reserve(image.Pixels.size() / 3);
        for (std::size_t at = 0; at < image.Pixels.size() && groups.size() <= 256; at += 3) {
            uint32_t key = 0;
            for (int c = 0; c < 3; ++c) key = key << 8 | (image.Pixels[at + c] >> (8 - keep[c]) << (8 - keep[c]));
            auto [group, added] = groups.try_emplace(key, Group{static_cast<uint8_t>(groups.size()), {}, 0});
            for (int c = 0; c < 3; ++c) group->second.Sum[c] += image.Pixels[at + c];
            ++group->second.Count;
            indexed.Indices.push_back(group->second.Index);
        }
        if (groups.size() <= 256) {
            indexed.Palette.resize(groups.size());
            for (const auto& [key, g] : groups) {
                indexed.Palette[g.Index] = {static_cast<uint8_t>((g.Sum[0] + g.Count / 2) / g.Count),
                                            static_cast<uint8_t>((g.Sum[1] + g.Count / 2) / g.Count),
                                            static_cast<uint8_t>((g.Sum[2] + g.Count / 2) / g.Count)};
            }
            return indexed;
        }
        --keep[DropOrder[step % 3]];
    }
}
