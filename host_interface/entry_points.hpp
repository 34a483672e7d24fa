// The thirteen entry points the host application calls. This header is the only place that
// knows the host's ABI: stdcall, 32-bit argument slots, one-byte booleans.
#pragma once
#include <cstdint>

#if defined(_WIN32)
#define C350_API __stdcall
#else
#define C350_API  // native builds call the same functions directly from the unit tests
#endif

// Arguments an entry point takes off the stack but never looks at.
template <int Count>
struct IgnoredSlots {
    uint32_t Word[Count];
};

// Layout of the information record that DLL_GetInfo copies to the host.
constexpr uint32_t DriverInfoSize = 264;

extern "C" {
uint8_t C350_API LCD_HasColorDisplay();
uint8_t C350_API LCD_IsReadyToReceive();
void C350_API LCD_Customize(IgnoredSlots<5>);
uint8_t* C350_API DLL_GetInfo(uint8_t* area);
void C350_API LCD_SetIOPropertys(const char* portText, uint32_t, int32_t ioDelay, uint32_t,
                                 uint32_t, uint32_t width, uint32_t height, uint32_t upperLines,
                                 uint32_t, uint32_t contrastEnabled, uint32_t contrastLevel,
                                 uint32_t, uint32_t, uint32_t);
void C350_API LCD_CleanUp();
void C350_API LCD_Init();
uint8_t C350_API LCD_GetCGRAMChar(uint32_t code);
void C350_API LCD_SetCGRAMChar(IgnoredSlots<17>);
void C350_API LCD_SetOutputAddress(IgnoredSlots<2>);
void C350_API LCD_SendToGfxMemory(const uint8_t* frameBuffer, uint32_t x1, uint32_t y1,
                                  uint32_t x2, uint32_t y2, uint32_t flag);
void C350_API LCD_SendToMemory(IgnoredSlots<1>);
void C350_API LCD_SendToController(IgnoredSlots<1>);
}
