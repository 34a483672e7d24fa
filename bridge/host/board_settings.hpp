// What a host's settings accept for the board and what they say of anything else: the serial
// speeds of the firmware's builds and the panel clocks of the hello (bridge/protocol.hpp, the one
// list of each). The LCDd module's Speed= and Clock= and the Windows bridge's
// C350LCD_BRIDGE_SPEED and C350LCD_BRIDGE_CLOCK check with these and say the same words.
#pragma once
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "bridge/protocol.hpp"

namespace bridge {

constexpr bool IsPanelClock(uint32_t mhz) {
    return std::find(std::begin(PanelClocksMHz), std::end(PanelClocksMHz), mhz) != std::end(PanelClocksMHz);
}

// "a, b or c": each item as `words` gives it.
template <typename Items, typename Words>
std::string OneOf(const Items& items, Words words) {
    std::string text;
    const std::size_t n = std::size(items);
    std::size_t i = 0;
    for (const auto& item : items) {
        if (i > 0) text += i + 1 == n ? " or " : ", ";
        text += words(item);
        ++i;
    }
    return text;
}

// "not a speed of the bridge's board: give 2000000 (16 MHz), 1000000 (8 MHz) or 500000 (16 or 8 MHz)"
inline std::string NotABoardSpeed() {
    std::vector<uint32_t> speeds;
    for (const BoardBuild& build : Builds) {
        if (std::find(speeds.begin(), speeds.end(), build.Baud) == speeds.end()) speeds.push_back(build.Baud);
    }
    return "not a speed of the bridge's board: give " + OneOf(speeds, [](uint32_t baud) {
               std::vector<uint32_t> clocks;
               for (const BoardBuild& build : Builds) {
                   if (build.Baud == baud) clocks.push_back(build.Cpu / 1000000);
               }
               return std::to_string(baud) + " (" + OneOf(clocks, [](uint32_t mhz) { return std::to_string(mhz); }) +
                      " MHz)";
           });
}

// "not a clock of the panel: give 8, 4, 2 or 1 (MHz)"
inline std::string NotAPanelClock() {
    return "not a clock of the panel: give " +
           OneOf(PanelClocksMHz, [](auto mhz) { return std::to_string(mhz); }) + " (MHz)";
}

}  // namespace bridge
