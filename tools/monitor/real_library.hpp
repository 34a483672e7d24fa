// The real port library the monitor forwards to: dlportio_real.dll beside the monitor, else in
// the system folder, each by its full path (never the current folder, which a bare name would
// search). When there is none to forward to, the monitor shows only, and the first line of its
// window (and the trace's note) says why: not found, will not load (a 64-bit library, or not a
// library), lacks one of the two functions, or is the monitor itself, which it never forwards to.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

// Exported by the monitor and by no port library: how the monitor knows a copy of itself.
inline constexpr char MonitorExport[] = "C350Monitor";
inline constexpr wchar_t RealLibraryName[] = L"dlportio_real.dll";

using WriteFunction = void(__stdcall*)(uint32_t port, uint8_t value);
using ReadFunction = uint8_t(__stdcall*)(uint32_t port);

struct RealLibrary {
    WriteFunction Write = nullptr;  // both, or neither
    ReadFunction Read = nullptr;
    std::string Status;  // "forwarding to C:\...\dlportio_real.dll", or "no real port library: ..."
};

// Loads it (never under the loader lock). `self` is the monitor's module.
RealLibrary LoadRealLibrary(HMODULE self);
