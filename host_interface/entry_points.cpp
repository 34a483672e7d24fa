// The entry points that answer with constants or do nothing, DLL_GetInfo, and the three that
// hand over to the controller. LCD_SetIOPropertys is in driver_settings.cpp.
#include "host_interface/entry_points.hpp"

#include <cstring>

#include "controller/controller.hpp"
#include "host_interface/driver_info.hpp"
#include "host_interface/driver_settings.hpp"

// Each entry point must remove exactly the slots the export table gives it: checked here, at
// compile time, for the 32-bit build the host loads.
#if defined(_WIN32) && !defined(_WIN64)
template <typename Result, typename... Args>
constexpr uint32_t SlotsOf(Result(C350_API*)(Args...)) {
    return (0 + ... + ((sizeof(Args) + 3) / 4));
}
#define C350_EXPORT(name, ordinal, slots) \
    static_assert(SlotsOf(&name) == (slots), #name " must take " #slots " argument slots");
#include "host_interface/exports.inc"
#undef C350_EXPORT
#endif

extern "C" {

uint8_t C350_API LCD_HasColorDisplay() { return 1; }
uint8_t C350_API LCD_IsReadyToReceive() { return 1; }  // the driver never makes the host wait
uint8_t C350_API LCD_GetCGRAMChar(uint32_t code) { return static_cast<uint8_t>(code); }

// The text-display half of the host's interface, which this graphics driver does not use.
void C350_API LCD_Customize(IgnoredSlots<5>) {}
void C350_API LCD_SetCGRAMChar(IgnoredSlots<17>) {}
void C350_API LCD_SetOutputAddress(IgnoredSlots<2>) {}
void C350_API LCD_SendToMemory(IgnoredSlots<1>) {}
void C350_API LCD_SendToController(IgnoredSlots<1>) {}

uint8_t* C350_API DLL_GetInfo(uint8_t* area) {
    if (area == nullptr) return nullptr;
    static constexpr DriverInfo Info = MakeDriverInfo();
    std::memcpy(area, &Info, sizeof Info);
    return area;
}

void C350_API LCD_Init() { PowerUp(Panel); }
void C350_API LCD_CleanUp() { ShutDown(); }

void C350_API LCD_SendToGfxMemory(const uint8_t* frameBuffer, uint32_t x1, uint32_t y1,
                                  uint32_t x2, uint32_t y2, uint32_t flag) {
    // Coordinates are 16-bit in the low half of their slots, the flag is the low byte.
    const FrameRect rect{static_cast<uint16_t>(x1), static_cast<uint16_t>(y1),
                         static_cast<uint16_t>(x2), static_cast<uint16_t>(y2)};
    SendFrameWindow(frameBuffer, Panel.PanelWidth, rect, (flag & 0xFF) != 0);
}

}  // extern "C"
