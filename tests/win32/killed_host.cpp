// A host that dies in the middle of a session: killed (TerminateProcess, exit code 99) from
// inside the "real" port library, during the write it is told, with the monitor in between.
//   killed_host TRACE WRITE
#include <windows.h>

#include <cstdlib>

#include "tests/win32/monitored_session.hpp"

namespace {

void WINAPI NoWait(DWORD) {}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    SetEnvironmentVariableA("C350LCD_TRACE", argv[1]);
    HMODULE real = LoadLibraryA("dlportio_real.dll");
    HMODULE driver = LoadLibraryA("c350lcd.dll");
    if (real == nullptr || driver == nullptr) return 3;
    PatchImport(driver, "KERNEL32.dll", "Sleep", reinterpret_cast<const void*>(&NoWait));
    Export<StandinAfterWriteFn>(real, "Standin_AfterWrite")(
        static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)),
        [](void*) { TerminateProcess(GetCurrentProcess(), 99); }, nullptr);
    RunMonitoredSession(driver, true);
    return 4;  // not killed
}
