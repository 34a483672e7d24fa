// What our Windows host programs (the tests, the benchmark, the demo) need around the driver:
// the stand-in port library's controls, and redirecting one of the driver's imports.
#pragma once
#include <windows.h>

#include <cstdint>
#include <vector>

#include "host_interface/entry_points.hpp"
#include "host_interface/export_table.hpp"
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


// Whether Wine runs inside qemu's user-mode emulator (scripts/wine-run says so). There qemu
// leaves the trap number of a fault's signal unset, so Wine reports every hardware fault (a
// privileged instruction, an access violation) as an illegal instruction, 0xC000001D, with no
// parameters; software exceptions arrive unchanged. And every instruction is the emulator's.
bool WineRunsEmulated();

// Redirects the driver's Sleep to the stand-in's log: each wait is recorded among the port
// accesses, in order, and not waited (nor recorded while the stand-in only counts).
bool RecordDriverWaits(HMODULE driver);

// Replaces the function a module imports by name (its import address table entry).
bool PatchImport(HMODULE module, const char* library, const char* function, const void* replacement);
