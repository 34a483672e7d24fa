#include "tools/smartie/smartie_host.hpp"

#include <algorithm>

namespace smartie {
namespace {

std::string ProgramFolder() {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, length);
    return folder.substr(0, folder.find_last_of("\\/") + 1);
}

template <typename Function>
void Find(HMODULE module, Function& function, const char* name) {
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

SmartieHost::SmartieHost(void (*loaded)(HMODULE), uint8_t columns, uint8_t rows, const char* parameters,
                         const char* dll) {
    module_ = LoadLibraryA((ProgramFolder() + "displays\\" + dll).c_str());
    if (module_ == nullptr) return;
    Find(module_, f_.Init, "DISPLAYDLL_Init");
    Find(module_, f_.Done, "DISPLAYDLL_Done");
    Find(module_, f_.SetPosition, "DISPLAYDLL_SetPosition");
    Find(module_, f_.Write, "DISPLAYDLL_Write");
    Find(module_, f_.CustomChar, "DISPLAYDLL_CustomChar");
    Find(module_, f_.ReadKey, "DISPLAYDLL_ReadKey");
    Find(module_, f_.SetBacklight, "DISPLAYDLL_SetBacklight");
    Find(module_, f_.SetContrast, "DISPLAYDLL_SetContrast");
    Find(module_, f_.SetBrightness, "DISPLAYDLL_SetBrightness");
    Find(module_, f_.PowerResume, "DISPLAYDLL_PowerResume");
    Find(module_, f_.SetGPO, "DISPLAYDLL_SetGPO");
    Find(module_, f_.SetFan, "DISPLAYDLL_SetFan");
    Find(module_, f_.CustomCharIndex, "DISPLAYDLL_CustomCharIndex");
    Find(module_, f_.SetColor, "DISPLAYDLL_SetColor");
    if (f_.Init == nullptr) return;
    if (loaded != nullptr) loaded(module_);
    // LCD Smartie sets OK false before the call and trusts what the plugin leaves there.
    ok_ = false;
    LARGE_INTEGER start, end, perSecond;
    QueryPerformanceCounter(&start);
    const char* text = f_.Init(columns, rows, parameters, &ok_);
    QueryPerformanceCounter(&end);
    QueryPerformanceFrequency(&perSecond);
    initSeconds_ = double(end.QuadPart - start.QuadPart) / double(perSecond.QuadPart);
    initText_ = text != nullptr ? text : "";
    if (ok_ && f_.CustomCharIndex != nullptr) {
        for (uint8_t i = 1; i <= 8; ++i) customIndex_[i - 1u] = f_.CustomCharIndex(i);
    }
}

void SmartieHost::Done() {
    if (module_ == nullptr || done_) return;
    done_ = true;
    if (f_.Done != nullptr) f_.Done();
}

SmartieHost::~SmartieHost() {
    Done();
    if (module_ != nullptr) FreeLibrary(module_);
}

bool SmartieHost::AllFound() const {
    const void* all[] = {reinterpret_cast<const void*>(f_.Init), reinterpret_cast<const void*>(f_.Done),
                         reinterpret_cast<const void*>(f_.SetPosition), reinterpret_cast<const void*>(f_.Write),
                         reinterpret_cast<const void*>(f_.CustomChar), reinterpret_cast<const void*>(f_.ReadKey),
                         reinterpret_cast<const void*>(f_.SetBacklight), reinterpret_cast<const void*>(f_.SetContrast),
                         reinterpret_cast<const void*>(f_.SetBrightness), reinterpret_cast<const void*>(f_.PowerResume),
                         reinterpret_cast<const void*>(f_.SetGPO), reinterpret_cast<const void*>(f_.SetFan),
                         reinterpret_cast<const void*>(f_.CustomCharIndex), reinterpret_cast<const void*>(f_.SetColor)};
    for (const void* function : all) {
        if (function == nullptr) return false;
    }
    return true;
}

std::string SmartieBar(int value, int maximum, int length) {
    const int thirds = maximum > 0 ? value * length * 3 / maximum : 0;
    std::string bar(static_cast<std::size_t>(std::clamp(thirds / 3, 0, length)), '\xFF');
    if (thirds % 3 == 1) bar += static_cast<char>(SmartieCustomCodes[2]);
    if (thirds % 3 == 2) bar += static_cast<char>(SmartieCustomCodes[3]);
    bar.resize(static_cast<std::size_t>(std::max(length, 0)), '_');
    return bar;
}

bool SmartieHost::Settle(int timeoutMs) const {
    if (module_ == nullptr) return false;
    using IdleFn = int(__cdecl*)(int timeoutMs);
    IdleFn idle = nullptr;
    Find(module_, idle, "C350Smartie_Idle");
    return idle != nullptr && idle(timeoutMs) != 0;
}

void SmartieHost::WriteLine(uint8_t line, std::string text) {
    if (!ok_) return;
    for (char& c : text) {
        for (std::size_t i = 0; i < SmartieCustomCodes.size(); ++i) {
            if (static_cast<uint8_t>(c) == SmartieCustomCodes[i]) {
                c = static_cast<char>(customIndex_[i]);
                break;
            }
        }
    }
    if (f_.SetPosition != nullptr) f_.SetPosition(1, line);
    if (f_.Write != nullptr) f_.Write(text.c_str());
}

void SmartieHost::CustomChar(uint8_t index, const std::array<uint8_t, 8>& rows) {
    if (ok_ && f_.CustomChar != nullptr) f_.CustomChar(index, rows.data());
}

}  // namespace smartie
