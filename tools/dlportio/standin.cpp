#include "tools/dlportio/standin.hpp"

#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "trace/trace_format.hpp"

namespace {

constexpr uint32_t Capacity = 1u << 21;  // 2 Mi records: a power-up with the picture is ~180 Ki
PortAccess records[Capacity];
LONGLONG times[Capacity];  // the performance counter as each access began, while accesses take time
LONG reserved = 0;  // places taken in `records`, some perhaps beyond its end
uint32_t dropped = 0;
uint32_t writes = 0;

uint32_t faultMode = StandinFaultNone;
uint32_t faultControlPort = 0;
StandinPicker faultPicker = nullptr;
void* faultContext = nullptr;

uint32_t callbackAfter = 0;
StandinCallback callback = nullptr;
void* callbackContext = nullptr;

bool countOnly = false;
LONGLONG costTicks = 0;  // performance-counter ticks each access takes, for measuring a monitor's clock
std::FILE* trace = nullptr;

uint32_t Logged() { return std::min(static_cast<uint32_t>(reserved), Capacity); }

// Several calling threads (the monitor's tests) each take a place of their own.
void Record(PortAccess access) {
    const auto place = static_cast<uint32_t>(InterlockedIncrement(&reserved) - 1);
    if (place < Capacity) {
        records[place] = access;
    } else {
        InterlockedIncrement(reinterpret_cast<volatile LONG*>(&dropped));
    }
    if (trace) {
        uint8_t record[UntimedRecordSize];
        PutRecord(record, access);
        std::fwrite(record, sizeof record, 1, trace);
    }
}

bool ShouldFault(uint32_t port, uint8_t value, uint32_t index) {
    switch (faultMode) {
        case StandinFaultControlWrites: return port == faultControlPort;
        case StandinFaultAllWrites: return true;
        case StandinFaultPicked: return faultPicker && faultPicker(port, value, index, faultContext);
        default: return false;
    }
}

// A real port write from user mode: the processor refuses it, and Windows (or Wine) raises
// the privileged-instruction exception in this very function, as the real library would.
void PrivilegedWrite(uint32_t port, uint8_t value) {
    asm volatile("outb %%al, %%dx" : : "a"(value), "d"(port));
}

// Spends the access's cost, as a slow port would, and notes when the access began.
void TakeTime() {
    if (costTicks == 0) return;
    LARGE_INTEGER start, now;
    QueryPerformanceCounter(&start);
    if (static_cast<uint32_t>(reserved) < Capacity) times[reserved] = start.QuadPart;
    do QueryPerformanceCounter(&now);
    while (now.QuadPart - start.QuadPart < costTicks);
}

}  // namespace

extern "C" {

// The two port functions are exported through platform/win32/dlportio.def, like the real
// library's: stdcall, undecorated.
void __stdcall DlPortWritePortUchar(uint32_t port, uint8_t value) {
    const uint32_t index = writes++;
    if (countOnly) return;
    TakeTime();
    const bool fault = ShouldFault(port, value, index);
    Record({AccessKind::Write, value, static_cast<uint16_t>(fault ? AccessFaulted : 0), port});
    if (callback && index == callbackAfter) {
        const StandinCallback once = callback;
        callback = nullptr;
        once(callbackContext);
    }
    if (fault) PrivilegedWrite(port, value);
}

uint8_t __stdcall DlPortReadPortUchar(uint32_t port) {
    if (countOnly) return 0xFF;
    TakeTime();
    Record({AccessKind::Read, 0, 0, port});
    return 0xFF;  // an idle bus; the driver never looks at it
}

__declspec(dllexport) void Standin_Reset() {
    for (uint32_t i = 0; i < Logged(); ++i) times[i] = 0;
    dropped = writes = 0;
    reserved = 0;
    faultMode = StandinFaultNone;
    faultPicker = nullptr;
    callback = nullptr;
    countOnly = false;
    costTicks = 0;
}

__declspec(dllexport) StandinLog Standin_Log() { return {records, Logged(), dropped}; }

__declspec(dllexport) void Standin_SetFaults(uint32_t mode, uint32_t controlPort,
                                             StandinPicker picker, void* context) {
    faultMode = mode;
    faultControlPort = controlPort;
    faultPicker = picker;
    faultContext = context;
}

__declspec(dllexport) void Standin_AfterWrite(uint32_t writeIndex, StandinCallback then,
                                              void* context) {
    callbackAfter = writeIndex;
    callback = then;
    callbackContext = context;
}

// Waits and marks come from the host side (its replacement for the driver's Sleep, and the
// entry point it is about to call), so that they stand in order among the port accesses.
__declspec(dllexport) void Standin_Record(AccessKind kind, uint32_t value) {
    if (!countOnly) Record({kind, 0, 0, value});
}

__declspec(dllexport) bool Standin_TraceTo(const char* path) {
    if (trace) std::fclose(trace);
    trace = path ? std::fopen(path, "wb") : nullptr;
    if (trace) {
        uint8_t header[UntimedHeaderSize];
        PutTraceHeader(header, false, 0);
        std::fwrite(header, sizeof header, 1, trace);
    }
    return trace != nullptr || path == nullptr;
}

// Each access takes at least this long from now on (0: no time beyond its own).
__declspec(dllexport) void Standin_SetAccessCost(uint32_t nanoseconds) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    costTicks = (frequency.QuadPart * nanoseconds + 999'999'999) / 1'000'000'000;
}

// When each logged access began, by the performance counter (`perSecond` gets its rate); kept
// only while accesses take time, 0 for the others.
__declspec(dllexport) const LONGLONG* Standin_Times(LONGLONG* perSecond) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    *perSecond = frequency.QuadPart;
    return times;
}

// Counting only, for the benchmark: a write costs an increment and nothing else.
__declspec(dllexport) void Standin_CountOnly(bool on) { countOnly = on; }
__declspec(dllexport) uint32_t Standin_WriteCount() { return writes; }

}  // extern "C"

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_DETACH && trace) std::fclose(trace);
    return TRUE;
}
