// The plugin is one more host of the driver, as the LCDd module is: it keeps LCD Smartie's text
// as a 98 x 67 frame buffer and calls the driver's entry points in the host's order (the
// settings, LCD_Init, LCD_SendToGfxMemory for each area that changed).
#include "tools/smartie/drawer.hpp"

#include <algorithm>
#include <vector>

#include "controller/controller.hpp"
#include "host_interface/entry_points.hpp"
#include "tools/cells/changed_areas.hpp"

namespace smartie {
namespace {

constexpr FrameRect WholePicture{0, 0, VisibleWidth - 1, VisibleHeight - 1};

void Copy(const cells::FrameBuffer& from, cells::FrameBuffer& to, const FrameRect& area) {
    for (int y = area.Y1; y <= area.Y2; ++y) {
        const auto at = static_cast<std::ptrdiff_t>(y * VisibleWidth + area.X1);
        std::copy_n(from.begin() + at, area.X2 - area.X1 + 1, to.begin() + at);
    }
}

}  // namespace

int64_t Drawer::BandCost() { return cells::SendCost(WholePicture, 0); }

void Drawer::SendSettings(uint8_t contrast) {
    // The driver sends the contrast at once, with the port and the delay it has just stored.
    LCD_SetIOPropertys(parameters_.PortText.c_str(), 0, parameters_.Delay, 0, 0, VisibleWidth, VisibleHeight, 0, 0, 1,
                       contrast, 0, 0, 0);
    contrast_ = contrast;
}

void Drawer::PowerUp(uint8_t contrast) {
    SendSettings(contrast);
    // LCD Smartie loads the plugin at its start, at each Setup Apply and at each resume: its own
    // text is what the user waits for, not the driver's start-up picture and its two seconds.
    PicturePending = false;
    LCD_Init();
}

bool Drawer::Send(const cells::FrameBuffer& shown, const FrameRect& area, const std::function<bool()>& stop) {
    // Rows in a band: as many as keep it, its window included, within BandCost; at least one.
    const int64_t rowPixels = int64_t{area.X2 - area.X1 + 1} * cells::AccessesPerByte(parameters_.Delay);
    const int64_t window = cells::SendCost({area.X1, 0, area.X2, 0}, parameters_.Delay) - rowPixels;
    const int rows = static_cast<int>(std::clamp<int64_t>((BandCost() - window) / rowPixels, 1, VisibleHeight));
    for (int y = area.Y1; y <= area.Y2; y += rows) {
        if (stop()) return false;
        const FrameRect band{area.X1, static_cast<uint16_t>(y), area.X2,
                             static_cast<uint16_t>(std::min<int>(y + rows - 1, area.Y2))};
        LCD_SendToGfxMemory(shown.data(), band.X1, band.Y1, band.X2, band.Y2, 1);
        Copy(shown, sent_, band);  // the panel shows it now, whatever comes after
        ++bands_;
    }
    return true;
}

bool Drawer::Draw(const Wanted& wanted, bool refresh, const std::function<bool()>& stop) {
    if (stop()) return false;
    if (powerUps_ != wanted.PowerUps || refresh) {
        PowerUp(wanted.Contrast);
        powerUps_ = wanted.PowerUps;
        wholeDue_ = true;
    } else if (contrast_ != wanted.Contrast) {
        SendSettings(wanted.Contrast);
    }
    const cells::FrameBuffer shown = wanted.Text.Render(!wanted.BacklightOn);
    // After a power-up the panel's memory is not ours: all of it, even what did not change, until
    // the whole picture has gone out.
    const std::vector<FrameRect> areas =
        wholeDue_ ? std::vector{WholePicture} : cells::ChangedAreas(shown, sent_, parameters_.Delay, grid_);
    for (const FrameRect& area : areas) {
        if (!Send(shown, area, stop)) return false;
    }
    wholeDue_ = false;
    return true;
}

}  // namespace smartie
