// One access to the port library (or one wait, or one host call), as the recorders and the
// port libraries of our own see it and as the link decoder reads it.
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
// Its time was not read from the clock: it repeats the last one read (a recorder whose clock
// costs more to read than the port reads it once a byte; trace/access_timer.hpp).
constexpr uint16_t AccessTimeCarried = 2;

struct PortAccess {
    AccessKind Kind;
    uint8_t Value;
    uint16_t Flags;
    uint32_t Port;

    friend bool operator==(const PortAccess&, const PortAccess&) = default;
};
