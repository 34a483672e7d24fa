// The test host must itself be right: it catches a wrong stack cleanup and clobbered
// callee-saved registers (shown with a fixture DLL), and it reports a raised exception.
#include "tests/win32/harness.hpp"

namespace {

TEST(HarnessSelfTest, CatchesEveryConventionBreak) {
    HMODULE fixture = LoadLibraryA("convention_breakers.dll");
    ASSERT_NE(fixture, nullptr);
    const struct {
        const char* name;
        const char* complaint;  // empty: the call keeps the convention
    } cases[] = {
        {"KeepsConvention", ""},
        {"RemovesOneSlot", "removed 4 bytes of arguments instead of 8"},
        {"RemovesNoSlot", "removed 0 bytes of arguments instead of 8"},
        {"ClobbersEbx", "changed EBX to 0x00000000"},
        {"ClobbersEbp", "changed EBP"},
        {"LeavesDirectionFlagSet", "left the direction flag set"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const void* function = reinterpret_cast<const void*>(GetProcAddress(fixture, c.name));
        ASSERT_NE(function, nullptr);
        CallReport report;
        const ::testing::AssertionResult kept =
            CallKeepingConvention(c.name, function, 2, {0x11111111, 0x22222222}, report);
        if (*c.complaint == '\0') {
            EXPECT_TRUE(kept);
            EXPECT_EQ(report.Eax, 0x22222222u);  // the second argument, where stdcall puts it
        } else {
            ASSERT_FALSE(kept);
            const std::string message = kept.message();
            EXPECT_NE(message.find(c.name), std::string::npos) << message;  // names the culprit
            EXPECT_NE(message.find(c.complaint), std::string::npos) << message;
        }
    }
    FreeLibrary(fixture);
}

// An access violation inside a call comes back as a report with the faulting address.
extern "C" uint32_t __stdcall ReadsAddress(const uint8_t* address) { return *address; }

TEST(HarnessSelfTest, ReportsAnExceptionAndItsAddress) {
    GuardedBuffer buffer(16, GuardSide::After);
    CallReport report;
    EXPECT_TRUE(CallKeepingConvention("ReadsAddress", reinterpret_cast<const void*>(&ReadsAddress), 1,
                                      {buffer.Address() + 16}, report));
    ASSERT_TRUE(report.Raised);
    EXPECT_EQ(report.ExceptionCode, HardwareFaultCode(EXCEPTION_ACCESS_VIOLATION)) << DescribeException(report);
    if (!WineRunsEmulated()) {
        EXPECT_EQ(report.Parameter[1], buffer.Address() + 16) << DescribeException(report);
    }

    GuardedBuffer before(16, GuardSide::Before);
    EXPECT_TRUE(CallKeepingConvention("ReadsAddress", reinterpret_cast<const void*>(&ReadsAddress), 1,
                                      {before.Address() - 1}, report));
    EXPECT_TRUE(report.Raised) << "one byte before the buffer is guarded";
    EXPECT_TRUE(CallKeepingConvention("ReadsAddress", reinterpret_cast<const void*>(&ReadsAddress), 1,
                                      {before.Address()}, report));
    EXPECT_FALSE(report.Raised) << DescribeException(report);
}

}  // namespace
