// The tracing port library in front of a "real" one (our stand-in, renamed dlportio_real.dll):
// every access reaches the real library unchanged and in order, and the trace file holds the
// same accesses, which decode to what the driver sent.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "tests/expected_sequences.hpp"
#include "tests/win32/harness.hpp"
#include "trace/trace_format.hpp"

namespace {

void WINAPI NoWait(DWORD) {}

TEST(TracingPortLibrary, ForwardsEveryAccessAndRecordsTheSession) {
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    const std::string tracePath = std::string(folder) + "c350lcd-tracing-test.trace";
    SetEnvironmentVariableA("C350LCD_TRACE", tracePath.c_str());

    HMODULE driver = LoadLibraryA("c350lcd.dll");  // with the tracing DLPORTIO.DLL beside it
    ASSERT_NE(driver, nullptr);
    ASSERT_TRUE(PatchImport(driver, "KERNEL32.dll", "Sleep", reinterpret_cast<const void*>(&NoWait)));
    HMODULE tracing = GetModuleHandleA("DLPORTIO.DLL");
    ASSERT_EQ(GetProcAddress(tracing, "Standin_Log"), nullptr) << "DLPORTIO.DLL is not the tracing library";

    static uint8_t buffer[98 * 67];
    for (std::size_t i = 0; i < sizeof buffer; ++i) buffer[i] = uint8_t(i);
    DRIVER_ENTRY(driver, LCD_SetIOPropertys)("378", 0, 1, 0, 0, 97, 67, 1, 0, 1, 0x80, 0, 0, 0);
    DRIVER_ENTRY(driver, LCD_Init)();
    DRIVER_ENTRY(driver, LCD_SendToGfxMemory)(buffer, 0, 0, 3, 1, 1);
    DRIVER_ENTRY(driver, LCD_CleanUp)();

    // What reached the real library.
    HMODULE real = GetModuleHandleA("dlportio_real.dll");
    ASSERT_NE(real, nullptr) << "the tracing library did not load the real one";
    const StandinLog log = Export<StandinLogFn>(real, "Standin_Log")();
    const std::vector<PortAccess> reached(log.Records, log.Records + log.Count);

    FreeLibrary(driver);  // unloads the tracing library too, which completes the trace
    ASSERT_EQ(GetModuleHandleA("c350lcd.dll"), nullptr);
    std::ifstream file(tracePath, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
    const TraceContents trace = DecodeTrace(bytes);
    ASSERT_EQ(trace.Error, "");
    EXPECT_EQ(trace.Accesses, reached);

    // Contrast, power-up (no picture at width 97), one 4 x 2 frame, shut-down. The waits are
    // the driver's own business; the port library never sees them.
    std::vector<std::string> powerUp = expected::PowerUp();
    std::erase(powerUp, "wait 1");
    const auto contrast = std::find(powerUp.begin(), powerUp.end(), "C 81");
    contrast[1] = "D 20";
    contrast[2] = "D 05";
    std::vector<std::string> frame = expected::FrameWindow("C A6", 3, 6, 0, 1);
    std::erase(frame, "wait 1");
    frame = expected::Join(frame, expected::Pixels(buffer, 0, 0, 3, 1, 97));  // rows of 97 pixels
    const std::vector<std::string> sent = expected::Join(
        expected::Join(expected::Join({"C 81", "D 20", "D 05"}, powerUp), frame), expected::ShutDown(0xF0));

    const WireDecoding decoded = DecodeWire(trace.Accesses, 0x378);
    EXPECT_TRUE(decoded.Faults.empty());
    EXPECT_EQ(Describe(decoded.Items), sent);
    std::remove(tracePath.c_str());
}

}  // namespace
