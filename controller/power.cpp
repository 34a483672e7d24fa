// Power-up (LCD_Init) and shut-down (LCD_CleanUp) of the SSD1770.
#include "controller/sequence.hpp"

namespace {

constexpr Step PowerUpSequence[] = {
    DataRegister(0x0C), Wait(1),  // reset line low; the upper lines are low during the pulse
    DataRegister(0x0E), Wait(1),  // reset line high; the upper lines return with the next byte
    C(0x94),
    C(0xD1),
    C(0x20), D(0x07),
    C(0xCA), D(0x10),
    C(0xF7), D(0x28), D(0x2C), D(0x05),
    C(0xA7),
    C(0xD6),
    StoredContrast(),
    C(0xF2), D(0x0D), D(0x06),
    C(0xCE),  // colour levels: eight for red, eight for green, four for blue
        D(0x00), D(0x02), D(0x04), D(0x06), D(0x09), D(0x0B), D(0x0D), D(0x0F),
        D(0x00), D(0x02), D(0x04), D(0x06), D(0x09), D(0x0B), D(0x0D), D(0x0F),
        D(0x00), D(0x04), D(0x0B), D(0x0F),
    C(0xBB), D(0x01),
    StartupPictureIfPending(),  // switches to its own packed format, so the format comes next
    C(0xBC), D(0x00), D(0x00), D(0x01),  // one byte per pixel for the host's frames
    C(0x15), D(0x03), D(0x64), Wait(1),  // columns 3 to 100: the 98 visible ones
    C(0x75), D(0x00), D(0x42), Wait(1),  // rows 0 to 66
    C(0x8E), D(0x00), D(0x00), D(0x67), D(0x4F),
    C(0xAF),
};

constexpr Step ShutDownSequence[] = {
    C(0xAE),
    C(0x95),
    C(0xD2),
    C(0x20), D(0x00),
    C(0xD6),
    C(0x81), D(0x00), D(0x00),  // contrast off; the stored contrast settings stay as they are
    ControlRegister(0x03),
    LineBitsOnData(),           // select, reset and bits 2-3 low; the upper lines as set
};

}  // namespace

void PowerUp(const PanelSettings& panel) { RunSequence(PowerUpSequence, panel); }
void ShutDown() { RunSequence(ShutDownSequence, PanelSettings{}); }
