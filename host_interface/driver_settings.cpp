// LCD_SetIOPropertys: the host's settings, stored and the contrast applied at once.
#include "host_interface/driver_settings.hpp"

#include "host_interface/entry_points.hpp"
#include "host_interface/port_text.hpp"
#include "platform/platform.hpp"

constinit PanelSettings Panel{
    .PanelWidth = VisibleWidth, .PanelHeight = VisibleHeight,
    .ContrastEnabled = false, .ContrastLevel = 0};

DriverSettings CurrentDriverSettings() { return {CurrentLinkSettings(), Panel}; }

namespace {

uint32_t InRangeOr(uint32_t value, uint32_t maximum) {
    return value >= 1 && value <= maximum ? value : maximum;
}

// Static, not on the stack: the host may read the message after the raise has unwound this
// call. It holds the last failure's text until the next one.
constinit PortTextError LastPortTextError{};

}  // namespace

extern "C" void C350_API LCD_SetIOPropertys(const char* portText, uint32_t, int32_t ioDelay,
                                            uint32_t, uint32_t, uint32_t width, uint32_t height,
                                            uint32_t upperLines, uint32_t,
                                            uint32_t contrastEnabled, uint32_t contrastLevel,
                                            uint32_t, uint32_t, uint32_t) {
    // The text is converted before anything changes: a bad one leaves every setting as it was
    // and sends nothing.
    if (portText == nullptr) {
        platform::RaiseError(NullPortTextMessage);
        return;
    }
    uint32_t portBase = 0;
    if (!ConvertPortText(portText, portBase, LastPortTextError)) {
        platform::RaiseError(LastPortTextError.Message);
        return;
    }

    SetPortBase(portBase);
    SetIoDelay(ioDelay);
    SetLineBits((upperLines & 0xFF) != 0 ? 0xF0 : 0x00);
    Panel.PanelWidth = InRangeOr(width, VisibleWidth);
    Panel.PanelHeight = InRangeOr(height, VisibleHeight);

    // Sent with the link settings just stored, whether or not the panel was powered up.
    const bool enabled = (contrastEnabled & 0xFF) != 0;
    const auto level = static_cast<uint8_t>(contrastLevel);
    SendContrast(enabled, level);
    Panel.ContrastLevel = level;
    Panel.ContrastEnabled = enabled;
}
