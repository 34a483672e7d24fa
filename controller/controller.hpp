// The SSD1770 command sequences: power-up and shut-down, the frame window transfer and the
// start-up picture. Every byte goes out through SendCommandByte / SendDataByte.
#pragma once
#include <cstdint>

#include "controller/panel_geometry.hpp"

// The panel half of the driver's settings (the link half is LinkSettings).
struct PanelSettings {
    uint32_t PanelWidth;   // row stride of the host's frame buffer, 1 to 98
    uint32_t PanelHeight;  // 1 to 67
    bool ContrastEnabled;
    uint8_t ContrastLevel;
};


// True from load until the first power-up, which shows the start-up picture at most once.
extern bool PicturePending;

void SendContrast(bool enabled, uint8_t level);
void PowerUp(const PanelSettings& panel);
void ShutDown();
void ShowStartupPicture();

// A rectangle of the host's frame buffer, first and last column and row included.
struct FrameRect {
    uint16_t X1, Y1, X2, Y2;
};
void SendFrameWindow(const uint8_t* frameBuffer, uint32_t panelWidth, FrameRect rect,
                     bool normalDisplay);
// What SendFrameWindow sends before the pixels, for whoever weighs a transfer (the LCDd
// module): the display mode; the column window, then the row window, each a command with two
// parameters and a wait of FrameWindowWaitMs after it; the memory-write command.
inline constexpr int FrameWindowWaitMs = 1;
inline constexpr int FrameWindowWaits = 2;
inline constexpr int FrameWindowBytes = 1 + 2 * 3 + 1;
