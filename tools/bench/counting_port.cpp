#include "tools/bench/counting_port.hpp"

#include "platform/platform.hpp"

namespace {
uint64_t writes = 0, reads = 0;
}

namespace counting_port {
uint64_t Writes() { return writes; }
uint64_t Reads() { return reads; }
}  // namespace counting_port

namespace platform {

// Out of line in a file of their own, so each access is a real call, as into the port library.
void WritePort(uint32_t, uint8_t) { ++writes; }
void ReadPort(uint32_t) { ++reads; }
void Wait(uint32_t) {}
void RaiseError(const char*) {}

// This port never faults, so the guard is the call itself. The DLL's guard adds one SEH
// registration per byte: a few instructions against the byte's sixteen port writes.
void RunBitsGuarded(BitShifter shift, uint32_t value) {
    int32_t cursor = 7;
    shift(value, &cursor);
}

}  // namespace platform
