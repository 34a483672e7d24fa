// The seam on Windows: waits and errors through KERNEL32. Port access is inline in
// platform.hpp, and the 32-bit fault guard is in bit_guard.S.
#include <windows.h>

#include "platform/platform.hpp"

namespace platform {

void Wait(uint32_t milliseconds) { Sleep(milliseconds); }

void RaiseError(const char* message) {
    // Continuable: a host that resumes execution simply gets the call back, with nothing changed.
    const ULONG_PTR arguments[1] = {reinterpret_cast<ULONG_PTR>(message)};
    RaiseException(ErrorExceptionCode, 0, 1, arguments);
}

}  // namespace platform

#if defined(_WIN64)
// The 64-bit build (the LCD Smartie plugin's) has no fault guard. The guard exists for the 32-bit
// port library that faults in user mode when its kernel driver is missing; the 64-bit port
// libraries the plugin runs with (the bridge's and the monitor's, which touch no port, and
// InpOut32's x64 library, which goes through its own driver) raise no fault for a port write.
// A fault there would reach the host.
void platform::RunBitsGuarded(BitShifter shift, uint32_t value) {
    int32_t cursor = 7;
    shift(value, &cursor);
}
#else
extern "C" void c350_GuardedShift(platform::BitShifter shift, uint32_t value);  // bit_guard.S

void platform::RunBitsGuarded(BitShifter shift, uint32_t value) { c350_GuardedShift(shift, value); }
#endif
