// The seam between the portable driver and the machine it runs on. Nothing above this header
// knows how a byte reaches a port register, how a wait is made, how a fault is caught or how
// an error reaches the host. win32/ implements it for the DLL; native/ records every call for
// the unit tests and the fuzzer.
#pragma once
#include <cstdint>

#if defined(_WIN32)
// The port I/O library, bound by name when the driver is loaded (import library generated from
// our own description of it, platform/win32/dlportio.def).
extern "C" __declspec(dllimport) void __stdcall DlPortWritePortUchar(uint32_t port, uint8_t value);
extern "C" __declspec(dllimport) uint8_t __stdcall DlPortReadPortUchar(uint32_t port);
#endif

namespace platform {

#if defined(_WIN32)
// Inline so that the sixteen writes of a byte cost no more than the library calls themselves.
inline void WritePort(uint32_t port, uint8_t value) { DlPortWritePortUchar(port, value); }
inline void ReadPort(uint32_t port) { DlPortReadPortUchar(port); }
#else
void WritePort(uint32_t port, uint8_t value);
void ReadPort(uint32_t port);
#endif

// Waits `milliseconds` (Sleep in the DLL; recorded, not waited, in tests).
void Wait(uint32_t milliseconds);

// Shifts the bits of one byte with a fault guard around them.
//
// `shift(value, cursor)` shifts bits *cursor down to 0 and keeps *cursor equal to the bit it is
// working on. If the port library raises a fault while bit k is being shifted, the fault is
// absorbed, the rest of bit k is skipped and `shift` is called again from bit k - 1. One guard
// covers the whole byte: installing it per bit would cost more on the hottest path.
using BitShifter = void (*)(uint32_t value, int32_t* cursor);
void RunBitsGuarded(BitShifter shift, uint32_t value);

// The code of the structured exception the DLL raises for an error. Bits 31-28 = 0xE: an error
// defined by an application, not by Windows; "350" after it for the phone.
constexpr uint32_t ErrorExceptionCode = 0xE3500001;

// Reports the one error the driver raises to its caller. `message` is zero-terminated and must
// stay valid after the call (the host may read it after unwinding). In the DLL this raises a
// structured exception (ErrorExceptionCode, first parameter the message's address) and, should
// the host continue execution, returns.
void RaiseError(const char* message);

}  // namespace platform
