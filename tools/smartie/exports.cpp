// LCD Smartie's names for the plugin's functions, as its loader (ULCD_DLL.pas) looks them up and
// calls them: stdcall, exported undecorated (--kill-at), Pascal's byte and boolean arguments in
// their own argument slots, strings as zero-terminated char pointers, the custom character's
// eight rows by reference (Delphi passes an 8-byte array value parameter as its address). A
// Pascal boolean is taken as a byte, any value but 0 true: a C++ bool holding another value
// than 0 or 1 would be undefined. No C++ exception leaves an export: LCD Smartie is Pascal, and
// an exception thrown into its frames (an allocation that failed) would end it; such a call does
// nothing (Init answers that it failed).
#include <windows.h>

#include <cstdint>

#include "tools/smartie/plugin.hpp"
#include "tools/smartie/screen.hpp"

#define SMARTIE_EXPORT extern "C" __declspec(dllexport)

namespace {
constexpr char DriverName[] = "c350smartie " C350_VERSION ": Motorola C350 colour LCD (98 x 67, SSD1770)";
constexpr char Usage[] =
    "key=value ...: port=378 delay=0 bridge=COM5|auto fg=FFFFFF bg=0000AA line1..line8=RRGGBB font=5x7|3x5 "
    "cell=6x8 contrast=0..255 refresh=10";
// ReadKey's answer when no key is pressed: LCD Smartie takes any value from 256 as none.
constexpr uint16_t NoKey = 0xFFFF;
constexpr char NoMemory[] = "c350smartie: out of memory";

template <typename Call>
void Guarded(Call call) {
    try {
        call();
    } catch (...) {
    }
}
}  // namespace

SMARTIE_EXPORT const char* __stdcall DISPLAYDLL_Init(uint8_t sizeX, uint8_t sizeY, const char* parameters, bool* ok) {
    bool fine = false;
    const char* text = NoMemory;
    Guarded([&] { text = smartie::Init(sizeX, sizeY, parameters, fine); });
    if (ok != nullptr) *ok = fine;
    return text;
}
SMARTIE_EXPORT void __stdcall DISPLAYDLL_Done() { Guarded([] { smartie::Done(); }); }
SMARTIE_EXPORT void __stdcall DISPLAYDLL_SetPosition(uint8_t x, uint8_t y) { Guarded([=] { smartie::SetPosition(x, y); }); }
SMARTIE_EXPORT void __stdcall DISPLAYDLL_Write(const char* text) { Guarded([=] { smartie::Write(text); }); }
SMARTIE_EXPORT void __stdcall DISPLAYDLL_CustomChar(uint8_t index, const uint8_t* rows) {
    Guarded([=] { smartie::CustomChar(index, rows); });
}
SMARTIE_EXPORT uint8_t __stdcall DISPLAYDLL_CustomCharIndex(uint8_t index) {
    // Outside 1 to 8 there is no custom character: a space.
    return index >= 1 && index <= smartie::CustomChars ? smartie::CustomCharCode(index) : ' ';
}
SMARTIE_EXPORT uint16_t __stdcall DISPLAYDLL_ReadKey() { return NoKey; }  // the panel has no keys
SMARTIE_EXPORT void __stdcall DISPLAYDLL_SetBacklight(uint8_t on) { Guarded([=] { smartie::SetBacklight(on != 0); }); }
SMARTIE_EXPORT void __stdcall DISPLAYDLL_SetContrast(uint8_t level) { Guarded([=] { smartie::SetContrast(level); }); }
// LCD Smartie 5.6's colour hook, for $Color(r,g,b) on each refresh: the text's colour.
SMARTIE_EXPORT void __stdcall DISPLAYDLL_SetColor(uint8_t red, uint8_t green, uint8_t blue) {
    Guarded([=] { smartie::SetColor(red, green, blue); });
}
// The panel's light is powered with it and has no level of its own to set.
SMARTIE_EXPORT void __stdcall DISPLAYDLL_SetBrightness(uint8_t) {}
SMARTIE_EXPORT void __stdcall DISPLAYDLL_PowerResume() { Guarded([] { smartie::PowerResume(); }); }
// No outputs and no fans on the panel.
SMARTIE_EXPORT void __stdcall DISPLAYDLL_SetGPO(uint8_t, uint8_t) {}
SMARTIE_EXPORT void __stdcall DISPLAYDLL_SetFan(uint8_t, uint8_t) {}
// What LCD Smartie's setup shows for the plugin.
SMARTIE_EXPORT const char* __stdcall DISPLAYDLL_DriverName() { return DriverName; }
SMARTIE_EXPORT const char* __stdcall DISPLAYDLL_Usage() { return Usage; }
SMARTIE_EXPORT const char* __stdcall DISPLAYDLL_DefaultParameters() { return "port=378"; }

// Not LCD Smartie's: 1 once the newest picture is on the wire and nothing is being sent, waiting
// at most `timeoutMs`; 0 if not by then. For our tests, demo and benchmark (cdecl, as the port
// libraries' own exports).
extern "C" __declspec(dllexport) int __cdecl C350Smartie_Idle(int timeoutMs) {
    bool idle = false;
    Guarded([&] { idle = smartie::Idle(timeoutMs < 0 ? 0u : static_cast<uint32_t>(timeoutMs)); });
    return idle ? 1 : 0;
}

// LCD Smartie's loader pushes one 32-bit stack slot per argument (a byte, a boolean or a
// pointer), and each function, stdcall, removes its own: checked here for the 32-bit build.
#if !defined(_WIN64)
template <typename Result, typename... Args>
constexpr int SlotsOf(Result(__stdcall*)(Args...)) {
    return (0 + ... + static_cast<int>((sizeof(Args) + 3) / 4));
}
static_assert(SlotsOf(&DISPLAYDLL_Init) == 4 && SlotsOf(&DISPLAYDLL_Done) == 0 && SlotsOf(&DISPLAYDLL_SetPosition) == 2 &&
              SlotsOf(&DISPLAYDLL_Write) == 1 && SlotsOf(&DISPLAYDLL_CustomChar) == 2 &&
              SlotsOf(&DISPLAYDLL_CustomCharIndex) == 1 && SlotsOf(&DISPLAYDLL_ReadKey) == 0 &&
              SlotsOf(&DISPLAYDLL_SetBacklight) == 1 && SlotsOf(&DISPLAYDLL_SetContrast) == 1 &&
              SlotsOf(&DISPLAYDLL_SetBrightness) == 1 && SlotsOf(&DISPLAYDLL_SetColor) == 3 && SlotsOf(&DISPLAYDLL_PowerResume) == 0 &&
              SlotsOf(&DISPLAYDLL_SetGPO) == 2 && SlotsOf(&DISPLAYDLL_SetFan) == 2);
#endif
