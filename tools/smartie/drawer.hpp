// The drawing half of the plugin, portable: what LCD Smartie has asked the panel to show, and
// the driver's calls that take the panel there. The plugin runs it on a thread of its own
// (plugin.cpp), so that no call of LCD Smartie's ever waits for the wire.
#pragma once
#include <cstdint>
#include <functional>

#include "controller/controller.hpp"
#include "tools/cells/cell_grid.hpp"
#include "tools/smartie/parameters.hpp"
#include "tools/smartie/screen.hpp"

namespace smartie {

// What LCD Smartie has asked for so far.
struct Wanted {
    Screen Text;
    bool BacklightOn = true;
    uint8_t Contrast = 0;
    uint32_t PowerUps = 1;  // Init's, and one more for each the panel is to get again
};

// What the panel shows, as far as this session has sent it, and the way to what is wanted.
class Drawer {
public:
    Drawer(const Parameters& parameters, const cells::CellGrid& grid) : parameters_(parameters), grid_(grid) {}

    // Takes the panel to `wanted`: the power-up and the whole picture where a power-up is due
    // (or `refresh` asks for them again), the contrast where it changed, otherwise the areas that
    // changed. Large areas go in bands of rows (BandCost), and `stop` is asked before each band:
    // true leaves the rest unsent. Returns whether everything was sent.
    bool Draw(const Wanted& wanted, bool refresh, const std::function<bool()>& stop);

    bool PoweredUp() const { return powerUps_ != 0; }
    uint32_t Bands() const { return bands_; }  // sent so far, for the tests

    // The most a band may cost on the wire, in port accesses with the waits counted as accesses
    // (cells::SendCost): the whole picture's at delay 0, about 0.11 s at 1 us a port access.
    static int64_t BandCost();

private:
    void PowerUp(uint8_t contrast);
    void SendSettings(uint8_t contrast);
    bool Send(const cells::FrameBuffer& shown, const FrameRect& area, const std::function<bool()>& stop);

    Parameters parameters_;
    cells::CellGrid grid_;
    cells::FrameBuffer sent_{};
    uint32_t powerUps_ = 0;
    bool wholeDue_ = false;
    uint8_t contrast_ = 0;
    uint32_t bands_ = 0;
};

}  // namespace smartie
