// The Windows test host: loads the real c350lcd.dll (with the stand-in DLPORTIO.DLL beside it)
// as a host application does, calls its entry points through a thunk that checks the calling
// convention, records the driver's waits, and hands over memory that touches guard pages.
#pragma once
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "decoder/link_decoder.hpp"
#include "host_interface/export_table.hpp"
#include "tools/host/host_support.hpp"

// What a call did, as call_thunk.S reports it.
struct CallReport {
    uint32_t Eax, Edx, BytesRemoved, Ebx, Esi, Edi, Ebp, Eflags;
    uint32_t Raised, ExceptionCode, ExceptionFlags, ExceptionAddress, ParameterCount;
    uint32_t Parameter[2];
};
extern "C" int c350test_CallChecked(const void* function, const uint32_t* args, uint32_t slots,
                                    CallReport* report);

// The thunk's sentinels in the callee-saved registers (repeated from call_thunk.S).
constexpr uint32_t SentinelEbx = 0x0B0B0B0B, SentinelEsi = 0x51515151,
                   SentinelEdi = 0xD1D1D1D1, SentinelEbp = 0xB9B9B9B9;

// Calls `function` with `args` pushed as `args.size()` slots. The result is a failure naming
// `name` if the callee removed other than `slots` slots, changed a callee-saved register or
// left the direction flag set. An exception leaving the call is reported in `report`.
::testing::AssertionResult CallKeepingConvention(const char* name, const void* function,
                                                 uint32_t slots, const std::vector<uint32_t>& args,
                                                 CallReport& report);


// A loaded c350lcd.dll: fresh state on every load. Waits are recorded by the stand-in, not made.
class Driver {
public:
    Driver();
    ~Driver();
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    HMODULE Module() const { return module_; }
    const void* ByName(const char* name) const;
    const void* ByOrdinal(uint32_t ordinal) const;

    // Calls the named entry point through the convention-checking thunk; a convention fault
    // fails the current test. Returns the report (exception, result).
    CallReport Call(const char* name, std::vector<uint32_t> args);
    uint32_t Call32(const char* name, std::vector<uint32_t> args) { return Call(name, std::move(args)).Eax; }

private:
    HMODULE module_;
};

// The accesses recorded so far, decoded as the panel sees them.
std::vector<std::string> SentSince(std::size_t first, uint32_t portBase = 0x378);

// Host memory placed flush against a PAGE_NOACCESS page, after it or before it, so that any
// access outside the buffer is an access violation.
enum class GuardSide { After, Before };
class GuardedBuffer {
public:
    GuardedBuffer(std::size_t size, GuardSide side);
    ~GuardedBuffer();
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;
    uint8_t* Data() const { return data_; }
    std::size_t Size() const { return size_; }
    uint32_t Address() const { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data_)); }

private:
    void* base_;
    uint8_t* data_;
    std::size_t size_;
};

// The code a hardware fault arrives with: `windowsCode`, or where Wine runs emulated the
// illegal-instruction code every hardware fault gets there (see WineRunsEmulated).
uint32_t HardwareFaultCode(uint32_t windowsCode);

// A call's exception as a readable text, for failure messages ("" when none).
std::string DescribeException(const CallReport& report);

uint32_t Arg(const void* pointer);  // a pointer as a 32-bit argument slot

