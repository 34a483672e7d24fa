// What our Windows host programs (the tests, the benchmark, the demo) need around the driver:
// the stand-in port library's controls, and redirecting one of the driver's imports.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "host_interface/entry_points.hpp"
#include "tools/dlportio/standin.hpp"

// The stand-in port library's control functions.
struct Standin {
    HMODULE Module;
    StandinResetFn Reset;
    StandinLogFn Log;
    StandinSetFaultsFn SetFaults;
    StandinAfterWriteFn AfterWrite;
    StandinRecordFn Record;
    StandinTraceToFn TraceTo;
    StandinCountOnlyFn CountOnly;
    StandinCountFn WriteCount;

    static Standin& Get();  // loads DLPORTIO.DLL from beside the program, once
    std::vector<PortAccess> Accesses() const;
};

// A function a library exports by name, as the type it really has; null if there is none.
template <typename Function>
Function Export(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The loaded driver's entry point `name`, typed as the driver declares it.
#define DRIVER_ENTRY(driver, name) Export<decltype(&name)>(driver, #name)

// The ordinal of an entry point in the driver's export table (for the marks a host records).
constexpr uint32_t OrdinalOf(std::string_view name) {
#define C350_EXPORT(export_name, ordinal, slots) \
    if (name == #export_name) return ordinal;
#include "host_interface/exports.inc"
#undef C350_EXPORT
    return 0;
}

// Redirects the driver's Sleep to the stand-in's log: each wait is recorded among the port
// accesses, in order, and not waited (nor recorded while the stand-in only counts).
bool RecordDriverWaits(HMODULE driver);

// Replaces the function a module imports by name (its import address table entry).
bool PatchImport(HMODULE module, const char* library, const char* function, const void* replacement);
