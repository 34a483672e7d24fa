// A host that loads and calls the plugin as LCD Smartie's loader (ULCD_DLL.pas) does: the DLL
// from the `displays` folder beside the program, each function looked up by its DISPLAYDLL_
// name, Init, then CustomCharIndex for 1 to 8; each Write with LCD Smartie's custom-character
// codes replaced by the plugin's; Done and FreeLibrary at the end. For the tests, the demo and
// the benchmark (Windows, 32- and 64-bit).
#pragma once
#include <windows.h>

#include <array>
#include <cstdint>
#include <string>

#include "tools/smartie/characters.hpp"

namespace smartie {

// The functions LCD Smartie looks up, as it declares them.
struct PluginFunctions {
    const char*(__stdcall* Init)(uint8_t sizeX, uint8_t sizeY, const char* parameters, bool* ok);
    void(__stdcall* Done)();
    void(__stdcall* SetPosition)(uint8_t x, uint8_t y);
    void(__stdcall* Write)(const char* text);
    void(__stdcall* CustomChar)(uint8_t index, const uint8_t* rows);
    uint16_t(__stdcall* ReadKey)();
    void(__stdcall* SetBacklight)(bool on);
    void(__stdcall* SetContrast)(uint8_t level);
    void(__stdcall* SetBrightness)(uint8_t level);
    void(__stdcall* PowerResume)();
    void(__stdcall* SetGPO)(uint8_t gpo, bool on);
    void(__stdcall* SetFan)(uint8_t t1, uint8_t t2);
    uint8_t(__stdcall* CustomCharIndex)(uint8_t index);
    void(__stdcall* SetColor)(uint8_t red, uint8_t green, uint8_t blue);  // 5.6's; optional
};

// $Bar(value, maximum, length) as LCD Smartie's data makes it (UData.pas): a third of a cell a
// step, 255 for each full cell, its custom characters 3 and 4 (its codes 131 and 132) for one and
// two thirds, '_' for the rest.
std::string SmartieBar(int value, int maximum, int length);

class SmartieHost {
public:
    // Loads displays\<dll> beside the program and calls Init; Ok() says how Init answered.
    // `loaded`, if given, is called with the module before Init (a test redirects its imports).
    SmartieHost(void (*loaded)(HMODULE), uint8_t columns, uint8_t rows, const char* parameters,
                const char* dll = "c350smartie.dll");
    ~SmartieHost();  // Done (unless called already), FreeLibrary
    void Done();
    SmartieHost(const SmartieHost&) = delete;
    SmartieHost& operator=(const SmartieHost&) = delete;

    bool Loaded() const { return module_ != nullptr; }
    bool AllFound() const;  // every function LCD Smartie looks up is exported
    // Until the plugin's drawing thread has put the newest picture on the wire (the plugin's own
    // C350Smartie_Idle), at most `timeoutMs`: whether it has. LCD Smartie never waits; the tests do.
    bool Settle(int timeoutMs = 20000) const;
    bool Ok() const { return ok_; }
    const std::string& InitText() const { return initText_; }
    double InitSeconds() const { return initSeconds_; }  // how long Init held its caller
    HMODULE Module() const { return module_; }
    const PluginFunctions& Calls() const { return f_; }
    const std::array<uint8_t, 8>& CustomIndex() const { return customIndex_; }

    // As LCD Smartie's main form writes a line that changed: SetPosition(1, line), Write.
    void WriteLine(uint8_t line, std::string text);
    void CustomChar(uint8_t index, const std::array<uint8_t, 8>& rows);

private:
    HMODULE module_ = nullptr;
    PluginFunctions f_{};
    bool ok_ = false;
    bool done_ = false;
    std::string initText_;
    double initSeconds_ = 0;
    std::array<uint8_t, 8> customIndex_ = SmartieCustomCodes;
};

}  // namespace smartie
