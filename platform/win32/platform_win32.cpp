// The seam on Windows: waits and errors through KERNEL32. Port access is inline in
// platform.hpp, and the fault guard is in bit_guard.S.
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

extern "C" void c350_GuardedShift(platform::BitShifter shift, uint32_t value);  // bit_guard.S

void platform::RunBitsGuarded(BitShifter shift, uint32_t value) { c350_GuardedShift(shift, value); }
