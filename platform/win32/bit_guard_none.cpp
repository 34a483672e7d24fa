// The 64-bit seam's byte shifter, without the 32-bit build's fault guard (bit_guard.S). That
// guard exists for the 32-bit port library that faults in user mode when its kernel driver is
// missing. The 64-bit port libraries the plugin runs with (the bridge's and the monitor's, which
// touch no port, and InpOut32's x64 library, which goes through its own driver) raise no fault
// for a port write, so nothing is guarded here: a fault would reach the host.
#include "platform/platform.hpp"

void platform::RunBitsGuarded(BitShifter shift, uint32_t value) {
    int32_t cursor = 7;
    shift(value, &cursor);
}
