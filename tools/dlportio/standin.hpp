// The stand-in DLPORTIO.DLL: the port library the driver imports, built from our own source for
// tests and the demo. It records every access instead of touching hardware, and lets a test
// program make chosen writes fault for real, call back into the host in the middle of a call,
// give each access a known duration, and stream the session to a trace file.
//
// The control functions are exported by name (cdecl); a test program finds them with
// GetProcAddress on the loaded DLPORTIO.DLL. StandinApi bundles them.
#pragma once
#include <cstdint>

#include "trace/port_access.hpp"

extern "C" {

// Which writes raise a real fault (a user-mode `out` instruction: 0xC0000096, as the real
// library does without its kernel driver). A faulting write is recorded with AccessFaulted.
enum StandinFaults : uint32_t {
    StandinFaultNone = 0,
    StandinFaultControlWrites = 1,  // writes to the given control port
    StandinFaultAllWrites = 2,
    StandinFaultPicked = 3,         // writes the picker returns true for
};
using StandinPicker = bool (*)(uint32_t port, uint8_t value, uint32_t index, void* context);
using StandinCallback = void (*)(void* context);

struct StandinLog {
    const PortAccess* Records;
    uint32_t Count;
    uint32_t Dropped;  // records beyond the log's capacity (the trace file still has them)
};

typedef void (*StandinResetFn)();
typedef StandinLog (*StandinLogFn)();
typedef void (*StandinSetFaultsFn)(uint32_t mode, uint32_t controlPort, StandinPicker picker,
                                   void* context);
typedef void (*StandinAfterWriteFn)(uint32_t writeIndex, StandinCallback callback, void* context);
typedef void (*StandinRecordFn)(AccessKind kind, uint32_t value);
typedef bool (*StandinTraceToFn)(const char* path);
typedef void (*StandinCountOnlyFn)(bool countOnly);
typedef uint32_t (*StandinCountFn)();
typedef void (*StandinSetAccessCostFn)(uint32_t nanoseconds);
typedef const int64_t* (*StandinTimesFn)(int64_t* perSecond);

}  // extern "C"
