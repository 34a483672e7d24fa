// A host of the driver with the monitor in between, for what the monitor's tests need in a
// process of its own: a host that dies in the middle of a session, and a host in a folder set
// up with its own "real" library (or none), whose window's lines are wanted.
//   monitored_host kill WRITE   killed (TerminateProcess, exit code 99) from inside the real
//                               library during that write of the session
//   monitored_host lines        sends the contrast, prints the monitor's window's status lines
//                               (UTF-8, one a line) once it shows them, unloads the driver
//   monitored_host hold EVENT   sends the contrast and keeps the monitor's window open until the
//                               named event is set; exit code 0 if the window was its own
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/win32/monitor_support.hpp"
#include "tests/win32/monitored_session.hpp"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    HMODULE driver = LoadLibraryA("c350lcd.dll");
    if (driver == nullptr) return 3;
    PatchImport(driver, "KERNEL32.dll", "Sleep", reinterpret_cast<const void*>(&NoWait));
    if (std::strcmp(argv[1], "kill") == 0 && argc == 3) {
        HMODULE real = GetModuleHandleA("dlportio_real.dll");
        if (real == nullptr) real = LoadLibraryA("dlportio_real.dll");
        Export<StandinAfterWriteFn>(real, "Standin_AfterWrite")(
            static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)),
            [](void*) { TerminateProcess(GetCurrentProcess(), 99); }, nullptr);
        RunMonitoredSession(driver, true);
        return 4;  // not killed
    }
    if (std::strcmp(argv[1], "hold") == 0 && argc == 3) {
        HANDLE release = OpenEventA(SYNCHRONIZE, FALSE, argv[2]);
        if (release == nullptr) return 7;
        DRIVER_ENTRY(driver, LCD_SetIOPropertys)("378", 0, 1, 0, 0, 98, 67, 1, 0, 1, 0x80, 0, 0, 0);
        const bool shown = WaitFor([] { return MonitorWindow() != nullptr; });
        WaitForSingleObject(release, PatienceMs);
        CloseHandle(release);
        FreeLibrary(driver);
        return shown ? 0 : 5;
    }
    if (std::strcmp(argv[1], "lines") == 0) {
        DRIVER_ENTRY(driver, LCD_SetIOPropertys)("378", 0, 1, 0, 0, 98, 67, 1, 0, 1, 0x80, 0, 0, 0);
        // Once the counts line has counted the contrast's accesses: the window is up to date.
        HWND window = nullptr;
        const std::vector<std::string> lines =
            ShownLines(window, [](const std::vector<std::string>& l) { return !CountsLine(l).starts_with("0 bytes"); });
        if (lines.empty()) return 5;
        for (const std::string& line : lines) std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        FreeLibrary(driver);
        return WaitFor([] { return !MonitorLoaded(); }) ? 0 : 6;
    }
    return 2;
}
