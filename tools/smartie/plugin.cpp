// The plugin is one more host of the driver, as the LCDd module is: it keeps LCD Smartie's text
// as a 98 x 67 frame buffer and calls the driver's entry points in the host's order (the
// settings, LCD_Init, LCD_SendToGfxMemory for each area that changed, LCD_CleanUp).
#include "tools/smartie/plugin.hpp"

#include <optional>
#include <string>

#include "host_interface/entry_points.hpp"
#include "tools/cells/changed_areas.hpp"
#include "tools/smartie/screen.hpp"

namespace smartie {
namespace {

struct Running {
    Parameters Settings;
    Screen Text;
    cells::FrameBuffer Sent{};   // what the panel shows
    bool WholeFrameDue = true;   // after power-up the panel's memory is not ours
    bool BacklightOn = true;
};
std::optional<Running> running;
std::string initText;

void SendSettings(const Parameters& p) {
    LCD_SetIOPropertys(p.PortText.c_str(), 0, p.Delay, 0, 0, VisibleWidth, VisibleHeight, 0, 0, 1, p.Contrast, 0, 0, 0);
}

// Sends what changed since the last flush: each changed area in the smallest window that does
// not cost more than sending it with a neighbour.
void Flush() {
    const cells::FrameBuffer shown = running->Text.Render(!running->BacklightOn);
    const std::vector<FrameRect> areas =
        running->WholeFrameDue ? std::vector{FrameRect{0, 0, VisibleWidth - 1, VisibleHeight - 1}}
                               : cells::ChangedAreas(shown, running->Sent, running->Settings.Delay, running->Text.GetLayout().Grid);
    for (const FrameRect& a : areas) LCD_SendToGfxMemory(shown.data(), a.X1, a.Y1, a.X2, a.Y2, 1);
    running->Sent = shown;
    running->WholeFrameDue = false;
}

void PowerUpAndShow() {
    SendSettings(running->Settings);
    LCD_Init();
    running->WholeFrameDue = true;
    Flush();
}

}  // namespace

const char* Init(int columns, int rows, const char* parameters, bool& ok, void (*useBridge)(const char* port)) {
    Done();
    Parameters settings;
    Layout layout;
    std::string error = ReadParameters(parameters, settings);
    if (error.empty()) error = LayOut(columns, rows, settings, layout);
    ok = error.empty();
    if (!ok) {
        initText = "c350smartie: " + error;
        return initText.c_str();
    }
    if (!settings.Bridge.empty() && useBridge != nullptr) useBridge(settings.Bridge.c_str());
    running.emplace(Running{settings, Screen(layout, settings)});
    PowerUpAndShow();
    const cells::CellGrid& grid = layout.Grid;
    initText = "c350smartie " C350_VERSION ": Motorola C350 colour LCD on port " + settings.PortText +
               (settings.Bridge.empty() ? "" : " (bridge " + settings.Bridge + ")") + ", " + std::to_string(grid.Columns) +
               " x " + std::to_string(grid.Rows) + " cells of " + std::to_string(grid.CellWidth) + " x " +
               std::to_string(grid.CellHeight) + " pixels";
    return initText.c_str();
}

void Done() {
    if (!running) return;
    LCD_CleanUp();
    running.reset();
}

void SetPosition(int x, int y) {
    if (running) running->Text.SetPosition(x, y);
}

void Write(const char* text) {
    if (!running || text == nullptr) return;
    // No line is longer than the grid is wide: stop reading there.
    running->Text.Write(text, static_cast<std::size_t>(running->Text.GetLayout().Grid.Columns));
    Flush();
}

void CustomChar(int index, const uint8_t* rows) {
    if (!running || rows == nullptr || index < 1 || index > CustomChars) return;
    uint8_t copy[CustomCharHeight];
    for (int row = 0; row < CustomCharHeight; ++row) copy[row] = rows[row];
    running->Text.DefineCustom(index, copy);
    Flush();
}

void SetBacklight(bool on) {
    if (!running) return;
    running->BacklightOn = on;
    Flush();
}

void SetContrast(uint8_t level) {
    if (!running) return;
    running->Settings.Contrast = level;
    SendSettings(running->Settings);  // the driver sends the contrast at once
}

// After the PC sleeps the panel may have lost its power: the whole power-up, and the picture.
void PowerResume() {
    if (running) PowerUpAndShow();
}

}  // namespace smartie
