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

// "not a speed of the bridge's board: give 2000000 (16 MHz) or 1000000 (8 MHz)"
inline std::string NotABoardSpeed() {
    std::string words = "not a speed of the bridge's board: give ";
    for (std::size_t i = 0; i < std::size(Builds); ++i) {
        if (i > 0) words += i + 1 == std::size(Builds) ? " or " : ", ";
        words += std::to_string(Builds[i].Baud) + " (" + std::to_string(Builds[i].Cpu / 1000000) + " MHz)";
    }
    return words;
}

// "not a clock of the panel: give 8, 4, 2 or 1 (MHz)"
inline std::string NotAPanelClock() {
    std::string words = "not a clock of the panel: give ";
    for (std::size_t i = 0; i < std::size(PanelClocksMHz); ++i) {
        if (i > 0) words += i + 1 == std::size(PanelClocksMHz) ? " or " : ", ";
        words += std::to_string(PanelClocksMHz[i]);
    }
    return words + " (MHz)";
}

}  // namespace bridge
