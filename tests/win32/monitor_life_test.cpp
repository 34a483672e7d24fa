// The monitor's life in a host: a driver unloaded and loaded again, many times, gets its window
// back each time and leaves nothing behind; the traces of each start are kept, the newest few;
// and two threads calling the port library at once are each forwarded, recorded and counted once.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "tests/win32/monitor_support.hpp"

namespace {

constexpr int Loads = 50;

// The process's private bytes: its committed memory that is its own (heap, stacks, the
// monitor's objects), as the system's memory map has it. Not GetProcessMemoryInfo: Wine reports
// no PrivateUsage (0), and its PagefileUsage is the Linux process's anonymous memory, which under
// qemu's emulator holds the translated code as well, growing as code is loaded anywhere new.
SIZE_T PrivateBytes() {
    SIZE_T committed = 0;
    MEMORY_BASIC_INFORMATION region;
    for (const char* at = nullptr; VirtualQuery(at, &region, sizeof region) == sizeof region;
         at = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) committed += region.RegionSize;
    }
    return committed;
}

// Loads the driver, makes it send the contrast, waits until the monitor's window shows, then
// unloads the driver and waits until the window is gone. True if all of that happened.
bool LoadOnce() {
    HMODULE driver = LoadLibraryA("c350lcd.dll");
    if (driver == nullptr) return false;
    PatchImport(driver, "KERNEL32.dll", "Sleep", reinterpret_cast<const void*>(&NoWait));
    DRIVER_ENTRY(driver, LCD_SetIOPropertys)("378", 0, 1, 0, 0, 98, 67, 1, 0, 1, 0x80, 0, 0, 0);
    const bool shown = WaitFor([] { return MonitorWindow() != nullptr; });
    FreeLibrary(driver);
    return shown && WaitFor([] { return MonitorWindow() == nullptr; });
}

// The window thread's objects (the enlarged panel: 0.7 MB at the default scale) would leak at
// every end of the window; a monitor that stays loaded while the driver comes and goes would
// never open its window again.
TEST(MonitorLifeTest, ADriverLoadedAgainGetsItsWindowBackAndNothingLeaks) {
    for (const bool monitorStays : {true, false}) {
        SCOPED_TRACE(monitorStays ? "the monitor held loaded by another module" : "the monitor unloaded each time");
        ScratchFolder traces(TempFolder() + L"c350lcd-monitor-loads");
        const Setting trace(L"C350LCD_TRACE", traces.Path());
        HMODULE real = LoadLibraryA("dlportio_real.dll");
        HMODULE held = monitorStays ? LoadLibraryA("DLPORTIO.DLL") : nullptr;
        // The least of five loads' figures, early and late: a thread's stack, say, is given
        // back some time after the thread has ended.
        SIZE_T early = SIZE_MAX, late = SIZE_MAX;
        for (int load = 1; load <= Loads; ++load) {
            ASSERT_TRUE(LoadOnce()) << "load " << load;
            ASSERT_EQ(MonitorLoaded(), monitorStays || !WaitFor([] { return !MonitorLoaded(); }));
            if (load > 5 && load <= 10) early = std::min(early, PrivateBytes());
            if (load > Loads - 5) late = std::min(late, PrivateBytes());
        }
        const SIZE_T grown = late - std::min(late, early);
        std::printf("private bytes %lu after 10 loads, %lu after %d\n", static_cast<unsigned long>(early),
                    static_cast<unsigned long>(late), Loads);
        EXPECT_LT(grown, SIZE_T{256} << 10) << "grown over " << Loads - 10 << " loads, from " << early;

        // Loaded once more, the window is there.
        HMODULE driver = LoadLibraryA("c350lcd.dll");
        ASSERT_NE(driver, nullptr);
        PatchImport(driver, "KERNEL32.dll", "Sleep", reinterpret_cast<const void*>(&NoWait));
        RunMonitoredSession(driver, false);
        EXPECT_TRUE(WaitFor([] { return MonitorWindow() != nullptr; }));
        FreeLibrary(driver);
        ASSERT_TRUE(WaitFor([] { return MonitorWindow() == nullptr; }));
        if (held) FreeLibrary(held);
        ASSERT_TRUE(WaitFor([] { return !MonitorLoaded(); }));
        FreeLibrary(real);

        // The monitor held loaded kept one trace; one unloaded each time made one a load, of
        // which the newest few are kept, oldest first by name.
        const std::vector<std::wstring> kept = traces.Traces();
        EXPECT_EQ(kept.size(), monitorStays ? 1u : 5u);
        for (const std::wstring& name : kept) {
            const TraceContents recorded = DecodeTrace(FileBytes(traces.Path() + L"\\" + name));
            EXPECT_EQ(recorded.Error, "") << Utf8Of(name);
            EXPECT_EQ(recorded.Flags, TraceFinished) << Utf8Of(name);
        }
        if (!monitorStays) {
            EXPECT_GT(traces.NewestTrace().Accesses.size(), 100'000u) << "not the last session's";
        }
    }
}

DWORD WINAPI HoldAWindowElsewhere(void* exitCode) {
    std::string out;
    *static_cast<DWORD*>(exitCode) = RunProgram(ProgramFolder(), L"monitored_host.exe hold c350lcd-monitor-hold", out);
    return 0;
}

// Programs side by side on one desktop (tests run in parallel) each have a monitor window: the
// one this process finds is its own monitor's, never another program's, which it would wait on to
// close or read as its own panel.
TEST(MonitorLifeTest, AnotherProgramsMonitorWindowIsNotThisOnes) {
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, "c350lcd-monitor-hold");
    ASSERT_NE(release, nullptr);
    DWORD otherExit = 0xFFFFFFFF;
    HANDLE other = CreateThread(nullptr, 0, HoldAWindowElsewhere, &otherExit, 0, nullptr);
    const bool otherShown = WaitFor([] { return FindWindowA(MonitorWindowClass, nullptr) != nullptr; });
    const HWND elsewhere = FindWindowA(MonitorWindowClass, nullptr);
    EXPECT_TRUE(otherShown);
    EXPECT_EQ(MonitorWindow(), nullptr) << "another program's window taken for this one's";

    MonitoredDriver monitored(L"c350lcd-monitor-side-by-side");
    ASSERT_NE(monitored.Driver, nullptr);
    DRIVER_ENTRY(monitored.Driver, LCD_SetIOPropertys)("378", 0, 1, 0, 0, 98, 67, 1, 0, 1, 0x80, 0, 0, 0);
    EXPECT_TRUE(WaitFor([] { return MonitorWindow() != nullptr; }));
    EXPECT_NE(MonitorWindow(), elsewhere);
    EXPECT_TRUE(monitored.Unload());

    SetEvent(release);
    EXPECT_EQ(WaitForSingleObject(other, 5 * PatienceMs), WAIT_OBJECT_0);
    CloseHandle(other);
    CloseHandle(release);
    EXPECT_EQ(otherExit, 0u) << "the other program never saw its own window";
}

using WriteFn = void(__stdcall*)(uint32_t, uint8_t);
using ReadFn = uint8_t(__stdcall*)(uint32_t);

struct Caller {
    HMODULE Monitor;
    uint32_t Thread;  // 1 or 2: the port's top byte
    static constexpr uint32_t Accesses = 20000;
};

DWORD WINAPI Calls(void* parameter) {
    const Caller& caller = *static_cast<const Caller*>(parameter);
    const auto write = Export<WriteFn>(caller.Monitor, "DlPortWritePortUchar");
    const auto read = Export<ReadFn>(caller.Monitor, "DlPortReadPortUchar");
    for (uint32_t i = 0; i < Caller::Accesses; ++i) {
        const uint32_t port = caller.Thread << 24 | i;
        if (i % 4 == 3) {
            read(port);
        } else {
            write(port, static_cast<uint8_t>(i));
        }
    }
    return 0;
}

std::vector<PortAccess> Sorted(std::vector<PortAccess> accesses) {
    std::sort(accesses.begin(), accesses.end(),
              [](const PortAccess& a, const PortAccess& b) { return a.Port < b.Port; });
    return accesses;
}

TEST(MonitorLifeTest, TwoCallingThreadsAreEachForwardedRecordedAndCountedOnce) {
    MonitoredDriver monitored(L"c350lcd-monitor-threads");
    HMODULE monitor = LoadLibraryA("DLPORTIO.DLL");
    ASSERT_NE(monitor, nullptr);
    Caller callers[] = {{monitor, 1}, {monitor, 2}};
    HANDLE threads[2];
    for (int t = 0; t < 2; ++t) threads[t] = CreateThread(nullptr, 0, Calls, &callers[t], 0, nullptr);
    ASSERT_EQ(WaitForMultipleObjects(2, threads, TRUE, PatienceMs), WAIT_OBJECT_0);
    for (HANDLE thread : threads) CloseHandle(thread);

    std::vector<PortAccess> expected;
    for (uint32_t t = 1; t <= 2; ++t) {
        for (uint32_t i = 0; i < Caller::Accesses; ++i) {
            expected.push_back(i % 4 == 3 ? PortAccess{AccessKind::Read, 0, 0, t << 24 | i}
                                          : PortAccess{AccessKind::Write, static_cast<uint8_t>(i), 0, t << 24 | i});
        }
    }
    EXPECT_EQ(Sorted(monitored.Reached()), Sorted(expected)) << "not forwarded each once";

    // The window counts them all, none refused (the writes away from the first one's port are
    // also counted apart, as writes to other ports); it lives as long as this program, so it is closed.
    HWND window = nullptr;
    const std::string counted = ", " + std::to_string(expected.size()) + " port accesses";
    const std::vector<std::string> lines = ShownLines(window, [&](const std::vector<std::string>& l) {
        const std::string& counts = CountsLine(l);
        return counts.find(counted) != std::string::npos && counts.find("refused") == std::string::npos;
    });
    ASSERT_EQ(lines.size(), 6u) << "not counting " << counted << ", or counting some refused";
    SendMessageW(window, WM_CLOSE, 0, 0);
    FreeLibrary(monitor);
    ASSERT_TRUE(WaitFor([] { return MonitorWindow() == nullptr; }));
    ASSERT_TRUE(monitored.Unload());

    const TraceContents recorded = monitored.Trace();
    ASSERT_EQ(recorded.Error, "");
    EXPECT_EQ(Sorted(recorded.Accesses), Sorted(expected)) << "not recorded each once, or some marked refused";
    // Each thread's own accesses in its own order.
    for (uint32_t t = 1; t <= 2; ++t) {
        uint32_t next = 0;
        for (const PortAccess& a : recorded.Accesses) {
            if (a.Port >> 24 == t) {
                EXPECT_EQ(a.Port & 0xFFFFFF, next++);
            }
        }
    }
}

}  // namespace
