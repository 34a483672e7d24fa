// The real DLL as a host application sees it: exports, calling convention, fixed answers, the
// information record, the settings, the error raised for a bad port text, delay reads and the
// per-bit fault guard.
#include <algorithm>
#include <cstring>

#include "host_interface/driver_settings.hpp"
#include "platform/platform.hpp"
#include "tests/win32/host_fixture.hpp"

namespace {

using DriverHostTest = HostTest;

TEST(DriverLoadTest, LoadingAndUnloadingTouchNoPort) {
    // This test has no HostTest fixture, so the log is emptied here to hold only what the load and
    // the unload cause.
    Standin::Get().Reset();
    {
        Driver driver;
        ASSERT_NE(driver.Module(), nullptr);
        EXPECT_TRUE(Standin::Get().Accesses().empty());
    }
    // The Driver's destructor ran FreeLibrary at the end of the block, so this check covers the
    // unload.
    EXPECT_TRUE(Standin::Get().Accesses().empty());
}

TEST_F(DriverHostTest, EveryEntryPointByNameAndByOrdinalKeepsTheConvention) {
    // Static so they outlive every call: 264 bytes is the information record's size (256 then 8,
    // as the record test checks), and 6566 is a full 98 by 67 frame at one byte per pixel.
    static uint8_t info[264], frame[6566];
    for (const ExportEntry& entry : ExportTable) {
        SCOPED_TRACE(entry.Name);
        const void* byName = driver->ByName(entry.Name);
        ASSERT_NE(byName, nullptr);
        // Name and ordinal must resolve to the same address for each export in ExportTable.
        EXPECT_EQ(driver->ByOrdinal(entry.Ordinal), byName);

        // Junk in every slot, except where the entry point reads a pointer.
        std::vector<uint32_t> args(entry.Slots, 0xA5A5A5A5);
        // Only slots that are dereferenced get valid values; every other slot keeps 0xA5A5A5A5, so
        // the call shows the entry point copes with arbitrary values there.
        if (std::strcmp(entry.Name, "LCD_SetIOPropertys") == 0) args[0] = Arg("378");
        if (std::strcmp(entry.Name, "DLL_GetInfo") == 0) args[0] = Arg(info);
        // The whole rectangle 0,0 to 97,66 with flag 1 keeps every pixel read inside the 6566-byte
        // frame.
        if (std::strcmp(entry.Name, "LCD_SendToGfxMemory") == 0) args = {Arg(frame), 0, 0, 97, 66, 1};
        // Each entry point runs twice, once through each address, on the same loaded driver.
        for (const void* function : {byName, driver->ByOrdinal(entry.Ordinal)}) {
            CallReport report;
            EXPECT_TRUE(CallKeepingConvention(entry.Name, function, entry.Slots, args, report));
            EXPECT_FALSE(report.Raised) << DescribeException(report);
        }
    }
}

TEST_F(DriverHostTest, FixedAnswersAtAnyTime) {
    auto answers = [this] {
        // Only the low byte of EAX is compared, so the upper bits of these results are left free.
        EXPECT_EQ(driver->Call32("LCD_HasColorDisplay", {}) & 0xFF, 1u);
        EXPECT_EQ(driver->Call32("LCD_IsReadyToReceive", {}) & 0xFF, 1u);
        EXPECT_EQ(driver->Call32("LCD_GetCGRAMChar", {0x41}) & 0xFF, 0x41u);
        // GetCGRAMChar answers with the low byte of its argument: 0x1FF gives 0xFF.
        EXPECT_EQ(driver->Call32("LCD_GetCGRAMChar", {0x1FF}) & 0xFF, 0xFFu);
    };
    answers();  // before LCD_Init
    driver->Call("LCD_Init", {});
    driver->Call("LCD_CleanUp", {});
    answers();  // after LCD_CleanUp
}

TEST_F(DriverHostTest, InformationRecordFillsExactlyItsBytes) {
    // With the guard after, a write past byte 263 faults; with it before, a write before byte 0
    // does.
    for (const GuardSide side : {GuardSide::After, GuardSide::Before}) {
        GuardedBuffer area(264, side);
        // 0xCC everywhere, so a byte the driver leaves unwritten cannot pass as zero.
        std::memset(area.Data(), 0xCC, area.Size());
        const CallReport report = driver->Call("DLL_GetInfo", {area.Address()});
        ASSERT_FALSE(report.Raised) << DescribeException(report);
        EXPECT_EQ(report.Eax, area.Address());

        const char name[] = "MOTOROLA C236, C250, C350 COLOR LCD v1.0  (SSD1770)";
        EXPECT_EQ(std::memcmp(area.Data(), name, sizeof name), 0);
        // sizeof name counts the terminating zero; the rest of the 256-byte name field must be
        // cleared too.
        for (std::size_t i = sizeof name; i < 256; ++i) EXPECT_EQ(area.Data()[i], 0) << "byte " << i;
        EXPECT_EQ(std::vector<int>(area.Data() + 256, area.Data() + 264),
                  (std::vector<int>{1, 0, 0, 1, 0, 6, 8, 6}));
    }
    // A null record pointer returns 0 in EAX and raises nothing.
    const CallReport null = driver->Call("DLL_GetInfo", {0});
    EXPECT_FALSE(null.Raised) << DescribeException(null);
    EXPECT_EQ(null.Eax, 0u);
    // None of the three calls touches a port.
    EXPECT_TRUE(Accesses().empty());
}

TEST_F(DriverHostTest, SettingsReachTheWireThroughTheContrast) {
    // Lower-case "3bc" is accepted as the hex port 0x3BC; contrast level 0x80 goes out as C 81
    // followed by D 20 and D 05.
    SetIOPropertys({.portText = "3bc", .ioDelay = 2, .upperLines = 1, .contrastEnabled = 1,
                    .contrastLevel = 0x80});
    EXPECT_EQ(SentSince(0, 0x3BC), (std::vector<std::string>{"C 81", "D 20", "D 05"}));
    std::vector<int> framing;
    std::size_t delayReads = 0;
    for (const PortAccess& a : Accesses()) {
        if (a.Kind == AccessKind::Write && a.Port == 0x3BC) framing.push_back(a.Value);
        delayReads += a.Kind == AccessKind::Read && a.Port == 0x220;
    }
    // One framing write to the data port per byte: 0xFE before the command, 0xFF before each data
    // byte.
    EXPECT_EQ(framing, (std::vector<int>{0xFE, 0xFF, 0xFF}));
    // Each of a byte's 8 bits takes two control writes, and each control write is followed by
    // ioDelay reads of port 0x220: 3 bytes × 16 writes × 2 = 96.
    EXPECT_EQ(delayReads, 3u * 16 * 2);
}

TEST_F(DriverHostTest, DelayReadsAfterEveryControlWrite) {
    // A negative delay counts as no delay; a delay of 3 gives 16 control writes × 3 = 48 reads per
    // byte.
    const struct {
        int32_t delay;
        std::size_t perByte;
    } cases[] = {{0, 0}, {-1, 0}, {3, 48}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.delay);
        // Emptied so that only this case's call is counted.
        Standin::Get().Reset();
        SetIOPropertys({.ioDelay = c.delay});
        std::size_t reads = 0;
        for (const PortAccess& a : Accesses()) reads += a.Kind == AccessKind::Read && a.Port == 0x220;
        // Three bytes go out even with the contrast disabled, so the reads total three times the
        // per-byte count.
        EXPECT_EQ(reads, 3 * c.perByte);
    }
}

TEST_F(DriverHostTest, BadPortTextRaisesItsMessageAndChangesNothing) {
    // Settings that a change would show: a width that keeps the start-up picture away, the
    // upper lines, a delay and a contrast.
    SetIOPropertys({.portText = "3BC", .ioDelay = 1, .width = 50, .upperLines = 1,
                    .contrastEnabled = 1, .contrastLevel = 0x80});
    // Each message quotes the text behind a '$'. The rejected texts are a non-hex digit, an empty
    // text, a 0x prefix and nine hex digits, more than 32 bits can hold; a null pointer has its
    // own message.
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"37G", "'$37G' is not a valid integer value"},
        {"", "'$' is not a valid integer value"},
        {"0x378", "'$0x378' is not a valid integer value"},
        {"100000000", "'$100000000' is not a valid integer value"},
        {nullptr, NullPortTextMessage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        Standin::Get().Reset();
        // These calls carry width 98 and upperLines 0; had any of them been applied, the checks
        // after the loop would see it.
        const CallReport report = SetIOPropertys({.portText = c.text, .width = 98, .upperLines = 0});
        ASSERT_TRUE(report.Raised);
        EXPECT_EQ(report.ExceptionCode, platform::ErrorExceptionCode);
        ASSERT_EQ(report.ParameterCount, 1u);
        // The exception's single parameter points at the message text.
        EXPECT_STREQ(reinterpret_cast<const char*>(report.Parameter[0]), c.message);
        // The text is rejected before any port is touched.
        EXPECT_TRUE(Accesses().empty());
    }

    Standin::Get().Reset();
    driver->Call("LCD_Init", {});
    const std::vector<std::string> sent = SentSince(0, 0x3BC);
    // The start-up picture, whose transfer includes C 5C, stays away only while the width is still
    // 50.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "C 5C"), 0) << "a picture: the width changed";
    // A framing write of 0xFE on 0x3BC shows that both the port and the upper lines were kept.
    EXPECT_EQ(Accesses()[4], (PortAccess{AccessKind::Write, 0xFE, 0, 0x3BC}))
        << "the first framing after the reset pulse: upper lines still high";
    // The contrast 0x80 set before the failures is still sent.
    const auto contrast = std::find(sent.begin(), sent.end(), "C 81");
    ASSERT_NE(contrast, sent.end());
    EXPECT_EQ(std::vector<std::string>(contrast, contrast + 3), (std::vector<std::string>{"C 81", "D 20", "D 05"}));
}

// Every control write faults: each byte still returns normally after its framing write, with
// one attempted write per bit (the rest of each bit skipped).
TEST_F(DriverHostTest, GuardAbsorbsFaultsInEveryBit) {
    // Every write to the control port 0x37A faults; the default delay of 0 adds no reads.
    Standin::Get().SetFaults(StandinFaultControlWrites, 0x37A, nullptr, nullptr);
    const CallReport report = SetIOPropertys({.contrastEnabled = 1, .contrastLevel = 0xFF});
    EXPECT_FALSE(report.Raised) << DescribeException(report);

    const std::vector<PortAccess> accesses = Accesses();
    // Per byte, the framing write plus one faulted write for each of 8 bits: 9 accesses, 27 in
    // all.
    ASSERT_EQ(accesses.size(), 3u * 9);
    for (std::size_t byte = 0; byte < 3; ++byte) {
        EXPECT_EQ(accesses[byte * 9].Port, 0x378u);
        EXPECT_EQ(accesses[byte * 9].Flags, 0);
        for (std::size_t bit = 1; bit <= 8; ++bit) {
            const PortAccess& a = accesses[byte * 9 + bit];
            EXPECT_EQ(a.Port, 0x37Au);
            EXPECT_EQ(a.Flags, AccessFaulted);
            // Completing writes carry values below 2, as the next test picks them, so a value of 2
            // or more marks the set-up write.
            EXPECT_GE(a.Value, 2) << "the set-up write of each bit is the one attempted";
        }
    }
}

TEST_F(DriverHostTest, GuardAbsorbsFaultsInCompletingWritesOnly) {
    Standin::Get().SetFaults(StandinFaultPicked, 0,
                             [](uint32_t port, uint8_t value, uint32_t, void*) {
                                 // Only the completing writes, with control value 0 or 1, fault.
                                 return port == 0x37A && value < 2;
                             },
                             nullptr);
    const CallReport report = SetIOPropertys({.ioDelay = 1});
    EXPECT_FALSE(report.Raised) << DescribeException(report);
    const std::vector<PortAccess> accesses = Accesses();
    // Per byte: framing, then per bit: set-up, one delay read, the faulting completing write
    // (its delay read skipped).
    ASSERT_EQ(accesses.size(), 3u * (1 + 8 * 3));
    for (std::size_t byte = 0; byte < 3; ++byte) {
        for (std::size_t bit = 0; bit < 8; ++bit) {
            // The offset 1 skips the byte's framing write; each bit then takes 3 accesses, 25 per
            // byte.
            const PortAccess* a = &accesses[byte * 25 + 1 + bit * 3];
            EXPECT_EQ(a[0].Flags, 0);
            EXPECT_EQ(a[1].Kind, AccessKind::Read);
            EXPECT_EQ(a[2].Flags, AccessFaulted);
        }
    }
}

// Outside a bit's guarded steps (the framing write, the plain register writes) a fault is not
// absorbed: the host receives the port library's own exception, and the driver stays usable.
TEST_F(DriverHostTest, FaultOutsideTheGuardReachesTheHost) {
    // Every write faults, including the framing write that comes first.
    Standin::Get().SetFaults(StandinFaultAllWrites, 0, nullptr, nullptr);
    const CallReport report = SetIOPropertys({});
    ASSERT_TRUE(report.Raised);
    EXPECT_EQ(report.ExceptionCode, HardwareFaultCode(EXCEPTION_PRIV_INSTRUCTION)) << DescribeException(report);
    const std::vector<PortAccess> attempted = Accesses();
    // The call stops at the first fault: the framing value 0x0E on 0x378, recorded as faulted.
    ASSERT_EQ(attempted.size(), 1u);
    EXPECT_EQ(attempted[0], (PortAccess{AccessKind::Write, 0x0E, AccessFaulted, 0x378}));

    // Reset also clears the fault mode; the same driver then sends the contrast bytes, which are
    // zeros while the contrast is disabled.
    Standin::Get().Reset();
    EXPECT_FALSE(SetIOPropertys({}).Raised);
    EXPECT_EQ(SentSince(0), (std::vector<std::string>{"C 81", "D 00", "D 00"}));
}

}  // namespace
