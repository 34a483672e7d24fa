// What a host's settings accept for the board and what they say of anything else: the serial
// speeds of the firmware's builds and the panel clocks of the hello (bridge/protocol.hpp, the one
// list of each). The LCDd module's Speed= and Clock= and the Windows bridge's
// C350LCD_BRIDGE_SPEED and C350LCD_BRIDGE_CLOCK check with these and say the same words.
#pragma once
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>

#include "bridge/protocol.hpp"

namespace bridge {

constexpr bool IsPanelClock(uint32_t mhz) {
    return std::find(std::begin(PanelClocksMHz), std::end(PanelClocksMHz), mhz) != std::end(PanelClocksMHz);
}

// "a, b or c": each item as `words` gives it.
template <typename Item, std::size_t N, typename Words>
std::string OneOf(const Item (&items)[N], Words words) {
    std::string text;
    for (std::size_t i = 0; i < N; ++i) {
        if (i > 0) text += i + 1 == N ? " or " : ", ";
        text += words(items[i]);
    }
    return text;
}

// "not a speed of the bridge's board: give 2000000 (16 MHz) or 1000000 (8 MHz)"
inline std::string NotABoardSpeed() {
    return "not a speed of the bridge's board: give " + OneOf(Builds, [](const BoardBuild& build) {
               return std::to_string(build.Baud) + " (" + std::to_string(build.Cpu / 1000000) + " MHz)";
           });
}

// "not a clock of the panel: give 8, 4, 2 or 1 (MHz)"
inline std::string NotAPanelClock() {
    return "not a clock of the panel: give " +
           OneOf(PanelClocksMHz, [](auto mhz) { return std::to_string(mhz); }) + " (MHz)";
}

}  // namespace bridge
