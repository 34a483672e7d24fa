// One access to the port library (or one wait), as recorded by the native recorder and by the
// stand-in DLPORTIO.DLL, and as stored in trace files: 8 bytes, little-endian.
//
// Trace file: the 8-byte magic "C350TRC1", then PortAccess records to the end of the file.
#pragma once
#include <cstdint>

enum class AccessKind : uint8_t {
    Write = 1,  // Port, Value: a byte written to a port
    Read = 2,   // Port: a read (the value is never used)
    Wait = 3,   // Port holds the milliseconds of a Sleep
    Mark = 4,   // Port holds the ordinal of the entry point a host is about to call
};

// Flags
constexpr uint16_t AccessFaulted = 1;  // the access raised a fault instead of completing

struct PortAccess {
    AccessKind Kind;
    uint8_t Value;
    uint16_t Flags;
    uint32_t Port;

    friend bool operator==(const PortAccess&, const PortAccess&) = default;
};
static_assert(sizeof(PortAccess) == 8);

inline constexpr char TraceMagic[8] = {'C', '3', '5', '0', 'T', 'R', 'C', '1'};
