// The module as LCDd drives it, over the fake system calls: configuration errors, the ppdev and
// ioperm paths against the trace of the same session, what a flush sends, contrast, backlight.
#include "tools/lcdd/module.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <thread>

#include "decoder/link_decoder.hpp"
#include "tests/expected_sequences.hpp"
#include "tests/lcdd/test_support.hpp"
#include "tools/panel/session.hpp"
#include "tools/lcdd/module_config.hpp"
#include "trace/trace_format.hpp"

namespace {

using Keys = std::map<std::string, std::string>;

std::string TracePath(const char* name) { return ::testing::TempDir() + name; }

// The system calls a session's trace says the port must have seen, in the same order.
std::vector<std::string> CallsFromTrace(const std::vector<PortAccess>& trace, bool ppdev, uint32_t base) {
    std::vector<std::string> calls;
    char text[32];
    for (const PortAccess& a : trace) {
        if (a.Kind == AccessKind::Write) {
            if (ppdev) {
                std::snprintf(text, sizeof text, "%s %02X", a.Port == base ? "PPWDATA" : "PPWCONTROL", a.Value);
            } else {
                std::snprintf(text, sizeof text, "outb 0x%X %02X", a.Port, a.Value);
            }
        } else if (a.Kind == AccessKind::Read) {
            std::snprintf(text, sizeof text, ppdev ? "PPRSTATUS" : "inb 0x%X", a.Port);
        } else if (a.Kind == AccessKind::Wait) {
            std::snprintf(text, sizeof text, "sleep %u", a.Port);
        } else {
            continue;
        }
        calls.push_back(text);
    }
    return calls;
}

std::vector<PortAccess> ReadTrace(const std::string& path) {
    TraceContents trace = ReadTraceFile(path);
    EXPECT_EQ(trace.Error, "");
    return trace.Accesses;
}

// The last host call in the trace: its mark and what the panel received.
std::vector<std::string> LastCall(const std::string& path) {
    const std::vector<PortAccess> trace = ReadTrace(path);
    const LinkDecoding wire = DecodeLink(trace, 0x378);
    EXPECT_TRUE(wire.Faults.empty()) << wire.Faults.front().What;
    const auto mark = std::find_if(wire.Items.rbegin(), wire.Items.rend(),
                                   [](const LinkItem& item) { return item.Kind == LinkKind::Mark; });
    return Describe(std::span(std::prev(mark.base()), wire.Items.end()));
}

std::vector<std::string> Items(std::initializer_list<const char*> items) { return {items.begin(), items.end()}; }

TEST(LcddModule, WhatLeavesThePanelUnreachableIsReportedAndInitFails) {
    struct Case {
        Keys Config;
        int OpenError, ClaimError, IopermError;
        std::string Message;
        std::vector<std::string> Calls;
    } const cases[] = {
        {{}, 0, 0, 0, "give Device= (a parallel port's ppdev device, such as /dev/parport0, or the USB bridge's serial device, "
                     "such as /dev/ttyUSB0), Port= (direct I/O, such as 0x378) or Trace= (a file)", {}},
        {{{"Device", "/dev/parport0"}, {"Port", "378"}}, 0, 0, 0, "give either Device= or Port=, not both", {}},
        {{{"Port", "0x37G"}}, 0, 0, 0, "Port=0x37G is not a port address: give it in hexadecimal, such as 0x378 or 378", {}},
        {{{"Port", "0x10000"}}, 0, 0, 0, "Port=0x10000 is beyond the I/O ports (at most 0xFFFD)", {}},
        {{{"Device", "/dev/parport0"}}, EACCES, 0, 0,
         "cannot open /dev/parport0: Permission denied (is the user in group lp?)", {"open /dev/parport0"}},
        {{{"Device", "/dev/parport0"}}, 0, EBUSY, 0,
         "cannot claim /dev/parport0: Device or resource busy (is another driver, such as lp, using the port?)",
         {"open /dev/parport0", "PPCLAIM", "close"}},
        {{{"Port", "0x378"}}, 0, 0, EPERM,
         "cannot get access to ports 0x378-0x37A: Operation not permitted (Port= needs root; as a member of group lp, "
         "use Device= instead)",
         {"ioperm 0x378 3 1"}},
        {{{"Port", "0x378"}}, 0, 0, ENOSYS,
         "cannot get access to ports 0x378-0x37A: Function not implemented (this system offers no direct port "
         "access, as on a kernel built without it or a processor other than x86: use Device= instead)",
         {"ioperm 0x378 3 1"}},
        {{{"Device", "/dev/parport0"}, {"Trace", "/nonexistent/c350.trace"}}, 0, 0, 0,
         "cannot write the trace /nonexistent/c350.trace: No such file or directory",
         {"open /dev/parport0", "PPCLAIM", "PPRELEASE", "close"}},
    };
    for (const Case& c : cases) {
        FakeSystem system;
        system.OpenError = c.OpenError, system.ClaimError = c.ClaimError, system.IopermError = c.IopermError;
        FakeLcdd lcdd(c.Config);
        EXPECT_LT(c350lcd_init(lcdd.Driver()), 0) << c.Message;
        EXPECT_EQ(lcdd.Errors(), "c350lcd: " + c.Message + "\n");
        EXPECT_EQ(system.Calls, c.Calls) << c.Message;
        EXPECT_EQ(lcdd.Driver()->private_data, nullptr);
        c350lcd_close(lcdd.Driver());  // harmless after a failed init
        EXPECT_EQ(system.Calls, c.Calls) << c.Message;
    }
}

// Each key's values that cannot be used: a warning with the key, the value and the default,
// and the default in its place.
TEST(LcddModule, UnusableValuesAreWarnedAboutAndTheirDefaultsUsed) {
    struct Case {
        const char* Key;
        const char* Value;
        std::string Warning;  // empty: the value is used
        std::function<bool(const lcdd::ModuleConfig&)> Holds;
    } const cases[] = {
        {"Delay", "3", "", [](const lcdd::ModuleConfig& c) { return c.Delay == 3 && c.Target.DelayReads; }},
        {"Delay", "0x10", "", [](const lcdd::ModuleConfig& c) { return c.Delay == 16; }},  // LCDd's own reading
        {"Delay", "1000", "", [](const lcdd::ModuleConfig& c) { return c.Delay == 1000; }},
        {"Delay", "1001", "Delay=1001 must be between 0 and 1000; using default 0",
         [](const lcdd::ModuleConfig& c) { return c.Delay == 0 && !c.Target.DelayReads; }},
        {"Delay", "-1", "Delay=-1 must be between 0 and 1000; using default 0",
         [](const lcdd::ModuleConfig& c) { return c.Delay == 0; }},
        {"Delay", "fast", "Delay=fast is not a number; using default 0",
         [](const lcdd::ModuleConfig& c) { return c.Delay == 0; }},
        {"Contrast", "0", "", [](const lcdd::ModuleConfig& c) { return c.Contrast == 0; }},
        {"Contrast", "1001", "Contrast=1001 must be between 0 and 1000; using default 500",
         [](const lcdd::ModuleConfig& c) { return c.Contrast == 500; }},
        {"Contrast", "-5", "Contrast=-5 must be between 0 and 1000; using default 500",
         [](const lcdd::ModuleConfig& c) { return c.Contrast == 500; }},
        {"Contrast", "50%", "Contrast=50% is not a number; using default 500",
         [](const lcdd::ModuleConfig& c) { return c.Contrast == 500; }},
        {"UpperLines", "yes", "", [](const lcdd::ModuleConfig& c) { return c.UpperLines; }},
        {"UpperLines", "maybe", "UpperLines=maybe is not yes or no; using default no",
         [](const lcdd::ModuleConfig& c) { return !c.UpperLines; }},
        {"Foreground", "e0", "", [](const lcdd::ModuleConfig& c) { return c.Foreground == 0xE0; }},
        {"Foreground", "3", "", [](const lcdd::ModuleConfig& c) { return c.Foreground == 0x03; }},
        {"Foreground", "GG",
         "Foreground=GG is not a colour: give one byte RRRGGGBB as two hexadecimal digits, such as E0 for red; using "
         "default FF",
         [](const lcdd::ModuleConfig& c) { return c.Foreground == 0xFF; }},
        {"Background", "123",
         "Background=123 is not a colour: give one byte RRRGGGBB as two hexadecimal digits, such as E0 for red; using "
         "default 02",
         [](const lcdd::ModuleConfig& c) { return c.Background == 0x02; }},
        {"Speed", "1000000", "", [](const lcdd::ModuleConfig& c) { return c.Bridge.Speed == 1000000; }},
        {"Speed", "115200",
         "Speed=115200 is not a speed of the bridge's board: give 2000000 (16 MHz), 1000000 (8 MHz) or 500000 (16 or 8 "
         "MHz); using default 2000000",
         [](const lcdd::ModuleConfig& c) { return c.Bridge.Speed == 2000000; }},
        {"Speed", "2M",
         "Speed=2M is not a speed of the bridge's board: give 2000000 (16 MHz), 1000000 (8 MHz) or 500000 (16 or 8 "
         "MHz); using default 2000000",
         [](const lcdd::ModuleConfig& c) { return c.Bridge.Speed == 2000000; }},
        {"Speed", "-1000000",
         "Speed=-1000000 is not a speed of the bridge's board: give 2000000 (16 MHz), 1000000 (8 MHz) or 500000 (16 "
         "or 8 MHz); using default 2000000",
         [](const lcdd::ModuleConfig& c) { return c.Bridge.Speed == 2000000; }},
        {"Clock", "4", "", [](const lcdd::ModuleConfig& c) { return c.Bridge.ClockMHz == 4; }},
        {"Clock", "1", "", [](const lcdd::ModuleConfig& c) { return c.Bridge.ClockMHz == 1; }},
        {"Clock", "3", "Clock=3 is not a clock of the panel: give 8, 4, 2 or 1 (MHz); using default 8",
         [](const lcdd::ModuleConfig& c) { return c.Bridge.ClockMHz == 8; }},
        {"Clock", "264", "Clock=264 is not a clock of the panel: give 8, 4, 2 or 1 (MHz); using default 8",
         [](const lcdd::ModuleConfig& c) { return c.Bridge.ClockMHz == 8; }},
        {"Clock", "fast", "Clock=fast is not a clock of the panel: give 8, 4, 2 or 1 (MHz); using default 8",
         [](const lcdd::ModuleConfig& c) { return c.Bridge.ClockMHz == 8; }},
    };
    for (const Case& c : cases) {
        FakeLcdd lcdd({{"Trace", "t"}, {c.Key, c.Value}});
        lcdd::ModuleConfig config;
        const lcdd::ConfigReport report = lcdd::ReadConfig(*lcdd.Driver(), config);
        const std::string what = std::string(c.Key) + "=" + c.Value;
        EXPECT_EQ(report.Error, "") << what;
        EXPECT_EQ(report.Warnings, c.Warning.empty() ? std::vector<std::string>{} : std::vector{c.Warning}) << what;
        EXPECT_TRUE(c.Holds(config)) << what;
    }
}

// Device= is ppdev for a parallel port (or a link to one), and the bridge's serial line for
// anything else, /dev/serial/by-id/ links included.
TEST(LcddModule, DeviceChoosesPpdevOrTheBridgeByWhatItNames) {
    const std::string folder = ::testing::TempDir() + "c350-devices";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/parport9").put('x');
    std::filesystem::remove(folder + "/printer-link");
    std::filesystem::create_symlink(folder + "/parport9", folder + "/printer-link");
    using linux_platform::PortMode;
    const std::pair<std::string, PortMode> cases[] = {
        {"/dev/parport0", PortMode::Ppdev},
        {folder + "/printer-link", PortMode::Ppdev},
        {"/dev/ttyUSB0", PortMode::Bridge},
        {"/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0", PortMode::Bridge},
        {"/dev/ttyACM0", PortMode::Bridge},
    };
    for (const auto& [device, mode] : cases) {
        FakeLcdd lcdd({{"Device", device}});
        lcdd::ModuleConfig config;
        EXPECT_EQ(lcdd::ReadConfig(*lcdd.Driver(), config).Error, "") << device;
        EXPECT_EQ(config.Target.Mode, mode) << device;
        EXPECT_EQ(config.Target.Device, device);
    }
}

// With no board, LCDd starts all the same and says so; the module keeps looking for the board.
TEST(LcddModule, TheBridgeWithNoBoardStartsAndSaysWhy) {
    FakeSystem system;
    FakeLcdd lcdd({{"Device", "/nonexistent/ttyUSB9"}});
    ASSERT_EQ(c350lcd_init(lcdd.Driver()), 0) << lcdd.Errors();
    const auto warning = std::find_if(lcdd.Reports().begin(), lcdd.Reports().end(), [](const Report& r) {
        return r.Text.starts_with("c350lcd: /nonexistent/ttyUSB9 at 2000000 baud: no board (");
    });
    EXPECT_NE(warning, lcdd.Reports().end());
    // The line of every value in force names the device and its speed too.
    const auto using_ = std::find_if(lcdd.Reports().begin(), lcdd.Reports().end(),
                                     [](const Report& r) { return r.Text.starts_with("c350lcd: using "); });
    ASSERT_NE(using_, lcdd.Reports().end());
    EXPECT_TRUE(using_->Text.starts_with(
        "c350lcd: using Device=/nonexistent/ttyUSB9 (the bridge), Speed=2000000, Clock=8, Log=none, Delay=0, "))
        << using_->Text;
    c350lcd_close(lcdd.Driver());
}

// While there is no board, every new reason it cannot be reached reaches LCDd's log once, at
// the frames LCDd draws whether or not the picture changed: the device missing, then there but
// no serial line, then missing again.
TEST(LcddModule, EachNewReasonTheBoardCannotBeReachedIsLoggedOnce) {
    FakeSystem system;
    const std::string device = ::testing::TempDir() + "c350-ttyUSB9";
    std::filesystem::remove(device);
    FakeLcdd lcdd({{"Device", device}});
    ASSERT_EQ(c350lcd_init(lcdd.Driver()), 0) << lcdd.Errors();
    const auto reasons = [&] {
        std::vector<std::string> given;
        for (const Report& r : lcdd.Reports()) {
            // The first may come at init, with what follows it there.
            const std::size_t at = r.Text.find("no board (cannot open: ");
            if (at != std::string::npos) given.push_back(r.Text.substr(at + 23, r.Text.find("; the picture") - at - 23));
        }
        return given;
    };
    const std::string missing = device + ": No such file or directory); 0 bytes sent, 0 reconnects, 0 errors, 0 overruns";
    const std::string notALine = "TIOCEXCL: Inappropriate ioctl for device); 0 bytes sent, 0 reconnects, 0 errors, 0 overruns";
    const std::function<void()> changes[] = {
        [] {},
        [&] { std::ofstream(device).put('x'); },
        [&] { std::filesystem::remove(device); },
    };
    const std::vector<std::string> expected[] = {{missing}, {missing, notALine}, {missing, notALine, missing}};
    for (std::size_t step = 0; step < std::size(changes); ++step) {
        changes[step]();
        // The bridge tries the device again every quarter of a second; LCDd draws 8 frames a second.
        for (int frame = 0; frame < 400 && reasons().size() < expected[step].size(); ++frame) {
            c350lcd_flush(lcdd.Driver());
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        for (int frame = 0; frame < 20; ++frame) c350lcd_flush(lcdd.Driver());  // nothing new: nothing said
        EXPECT_EQ(reasons(), expected[step]) << "step " << step;
    }
    c350lcd_close(lcdd.Driver());
    std::filesystem::remove(device);
}

TEST(LcddModule, InitGoesOnAfterWarningsAndLogsThePortItReads) {
    FakeSystem system;
    FakeLcdd lcdd({{"Port", "888"}, {"Contrast", "2000"}, {"Delay", "-3"}});
    ASSERT_EQ(c350lcd_init(lcdd.Driver()), 0) << lcdd.Errors();
    std::vector<std::string> logged;
    for (const Report& r : lcdd.Reports()) logged.push_back(std::to_string(r.Level) + " " + r.Text);
    EXPECT_EQ(std::vector(logged.begin(), logged.begin() + 4),
              Items({"2 c350lcd: Delay=-3 must be between 0 and 1000; using default 0",
                     "2 c350lcd: Contrast=2000 must be between 0 and 1000; using default 500",
                     "4 c350lcd: Port=888 is port 0x378 (read as decimal)",
                     // Every value in force, so that a misspelt key (which LCDd ignores) shows as a default.
                     "4 c350lcd: using Delay=0, UpperLines=no, Contrast=500, Foreground=FF, Background=02 (a key "
                     "missing or misspelt has its default)"}));
    EXPECT_EQ(system.Calls.front(), "ioperm 0x378 3 1");  // and no delay port: Delay's default is 0
    EXPECT_EQ(std::count(system.Calls.begin(), system.Calls.end(), "inb 0x220"), 0);
    c350lcd_close(lcdd.Driver());
}

TEST(LcddModule, PortTakesLcddsAndTheHostsFormsAndDecimalWhereUnambiguous) {
    struct Case {
        const char* Text;
        std::optional<lcdd::PortAddress> Read;
    } const cases[] = {
        {"0x378", {{0x378, false}}},  {"0X3bc", {{0x3BC, false}}},  {"0x0278", {{0x278, false}}},
        {"378", {{0x378, false}}},    {"3BC", {{0x3BC, false}}},    {"d010", {{0xD010, false}}},
        {"0378", {{0x378, false}}},
        // Digits whose hexadecimal reading is no parallel port's address: decimal.
        {"888", {{0x378, true}}},     {"632", {{0x278, true}}},     {"956", {{0x3BC, true}}},
        {"53264", {{0xD010, true}}},
        // Both readings could be ports: hexadecimal, as on Windows.
        {"256", {{0x256, false}}},    {"1023", {{0x1023, false}}},
        // Neither reading is a port: the hexadecimal one, which init reports beyond the ports.
        {"99999", {{0x99999, false}}},
        {"", {}}, {"0x", {}}, {"x378", {}}, {"37G", {}}, {"-378", {}}, {"+378", {}}, {" 378", {}}, {"0x-1", {}},
        {"378h", {}}, {"123456789", {}},
    };
    for (const Case& c : cases) {
        const std::optional<lcdd::PortAddress> read = lcdd::ReadPortAddress(c.Text);
        ASSERT_EQ(read.has_value(), c.Read.has_value()) << c.Text;
        if (read) {
            EXPECT_EQ(read->Base, c.Read->Base) << c.Text;
            EXPECT_EQ(read->Decimal, c.Read->Decimal) << c.Text;
        }
    }
}

TEST(LcddModule, PpdevWritesAreTheDriversPortWritesBetweenClaimAndRelease) {
    const std::string trace = TracePath("ppdev.trace");
    FakeSystem system;
    FakeLcdd lcdd({{"Device", "/dev/parport0"}, {"Trace", trace}, {"Delay", "1"}});
    ASSERT_EQ(c350lcd_init(lcdd.Driver()), 0) << lcdd.Errors();
    c350lcd_string(lcdd.Driver(), 1, 1, "Hi");
    c350lcd_flush(lcdd.Driver());
    c350lcd_close(lcdd.Driver());
    EXPECT_EQ(lcdd.Errors(), "");

    const std::vector<PortAccess> accesses = ReadTrace(trace);
    std::vector<std::string> expected = {"open /dev/parport0", "PPCLAIM"};
    for (std::string& call : CallsFromTrace(accesses, true, 0x378)) expected.push_back(std::move(call));
    expected.insert(expected.end(), {"PPRELEASE", "close"});
    EXPECT_EQ(system.Calls, expected);
    EXPECT_NE(std::find(expected.begin(), expected.end(), "PPRSTATUS"), expected.end());  // the delay reads

    // The trace itself: the settings' contrast, then LCD_Init's power-up, as the panel takes them.
    const LinkDecoding wire = DecodeLink(accesses, 0x378);
    EXPECT_TRUE(wire.Faults.empty());
    std::vector<std::string> items;
    for (const LinkItem& item : wire.Items) {
        if (item.Kind != LinkKind::Mark) items.push_back(Describe(item));
    }
    std::vector<std::string> powerUp = expected::PowerUpBeforePicture;
    const auto contrast = std::find(powerUp.begin(), powerUp.end(), "C 81");
    contrast[1] = "D 20", contrast[2] = "D 05";  // Contrast= 500 by default: level 128
    ASSERT_GE(items.size(), 3 + powerUp.size());
    EXPECT_EQ(std::vector(items.begin(), items.begin() + 3), Items({"C 81", "D 20", "D 05"}));
    EXPECT_EQ(std::vector(items.begin() + 3, items.begin() + 3 + std::ssize(powerUp)), powerUp);
}

TEST(LcddModule, IopermReachesTheDataControlAndDelayPortsWithTheUpperLinesAsSet) {
    for (const bool delay : {false, true}) {
        const std::string trace = TracePath("ioperm.trace");
        FakeSystem system;
        // The upper lines go with it: data bits 4-7 high with every byte.
        FakeLcdd lcdd({{"Port", "278"}, {"Trace", trace}, {"Delay", delay ? "2" : "0"}, {"UpperLines", delay ? "yes" : "no"}});
        ASSERT_EQ(c350lcd_init(lcdd.Driver()), 0) << lcdd.Errors();
        c350lcd_chr(lcdd.Driver(), 16, 8, 'x');
        c350lcd_flush(lcdd.Driver());
        c350lcd_close(lcdd.Driver());

        std::vector<std::string> expected = {"ioperm 0x278 3 1"};
        if (delay) expected.push_back("ioperm 0x220 1 1");
        for (std::string& call : CallsFromTrace(ReadTrace(trace), false, 0x278)) expected.push_back(std::move(call));
        expected.push_back("ioperm 0x278 3 0");
        if (delay) expected.push_back("ioperm 0x220 1 0");
        EXPECT_EQ(system.Calls, expected);
        EXPECT_EQ(std::count(expected.begin(), expected.end(), "inb 0x220") > 0, delay);
        EXPECT_EQ(std::count(expected.begin(), expected.end(), "outb 0x278 FE") > 0, delay);  // a command's framing
    }
}

TEST(LcddModule, FlushSendsTheChangedRectangleAndNothingWhenNothingChanged) {
    const std::string trace = TracePath("flush.trace");
    FakeSystem system;
    FakeLcdd lcdd({{"Trace", trace}});
    LcddDriver* drv = lcdd.Driver();
    ASSERT_EQ(c350lcd_init(drv), 0) << lcdd.Errors();
    c350lcd_flush(drv);  // the first flush after power-up sends the whole panel
    std::vector<std::string> sent = LastCall(trace);
    ASSERT_GE(sent.size(), 9u);
    EXPECT_EQ(std::vector(sent.begin(), sent.begin() + 9),
              Items({"mark 11", "C A6", "C 15", "D 03", "D 64", "wait 1", "C 75", "D 00", "D 42"}));
    EXPECT_EQ(sent.size(), 11 + 98 * 67u);

    c350lcd_string(drv, 3, 2, "ab");
    c350lcd_flush(drv);
    sent = LastCall(trace);
    // Cells 3-4 of row 2 cover columns 13-24 and rows 9-16; the glyphs change columns 13-23, rows 9-15.
    ASSERT_GE(sent.size(), 9u);
    EXPECT_EQ(std::vector(sent.begin(), sent.begin() + 9),
              Items({"mark 11", "C A6", "C 15", "D 10", "D 1A", "wait 1", "C 75", "D 09", "D 0F"}));

    const std::size_t recorded = ReadTraceFile(trace).Accesses.size();
    const std::size_t calls = system.Calls.size();
    c350lcd_clear(drv);
    c350lcd_string(drv, 3, 2, "ab");
    c350lcd_flush(drv);
    c350lcd_flush(drv);
    EXPECT_EQ(system.Calls.size(), calls);
    EXPECT_EQ(ReadTraceFile(trace).Accesses.size(), recorded);
    c350lcd_close(drv);
}

std::set<std::string> PixelValues(const std::vector<std::string>& call) {
    const auto write = std::find(call.begin(), call.end(), "C 5C");
    return {write + 1, call.end()};
}

TEST(LcddModule, ContrastIsSentAtOnceAndBacklightOffHalvesTheColours) {
    const std::string trace = TracePath("contrast.trace");
    FakeSystem system;
    FakeLcdd lcdd({{"Trace", trace}, {"Contrast", "250"}, {"Foreground", "FF"}, {"Background", "02"}});
    LcddDriver* drv = lcdd.Driver();
    ASSERT_EQ(c350lcd_init(drv), 0) << lcdd.Errors();
    EXPECT_EQ(c350lcd_get_contrast(drv), 250);
    for (const auto& [promille, level] : {std::pair{1000, "D 3F"}, {-5, "D 00"}, {500, "D 20"}, {2000, "D 3F"}}) {
        c350lcd_set_contrast(drv, promille);
        EXPECT_EQ(LastCall(trace), Items({"mark 5", "C 81", level, "D 05"})) << promille;
    }
    EXPECT_EQ(c350lcd_get_contrast(drv), 1000);

    c350lcd_string(drv, 1, 1, "#");
    c350lcd_flush(drv);
    EXPECT_EQ(PixelValues(LastCall(trace)), (std::set<std::string>{"D FF", "D 02"}));
    c350lcd_backlight(drv, 0);
    c350lcd_flush(drv);
    EXPECT_EQ(PixelValues(LastCall(trace)), (std::set<std::string>{"D 6D", "D 01"}));
    c350lcd_backlight(drv, 1);
    c350lcd_flush(drv);
    EXPECT_EQ(PixelValues(LastCall(trace)), (std::set<std::string>{"D FF", "D 02"}));
    c350lcd_close(drv);
}

TEST(LcddModule, HeartbeatBeatsInTheTopRightCell) {
    const std::string trace = TracePath("heartbeat.trace");
    FakeSystem system;
    FakeLcdd lcdd({{"Trace", trace}});
    LcddDriver* drv = lcdd.Driver();
    ASSERT_EQ(c350lcd_init(drv), 0) << lcdd.Errors();
    c350lcd_flush(drv);
    const auto frame = [&](int state) {  // whether the flush sent anything
        const std::size_t before = ReadTraceFile(trace).Accesses.size();
        c350lcd_clear(drv);
        c350lcd_heartbeat(drv, state);
        c350lcd_flush(drv);
        return ReadTraceFile(trace).Accesses.size() != before;
    };
    EXPECT_FALSE(frame(0));  // no heartbeat on this screen
    EXPECT_TRUE(frame(1));
    // The filled heart's lit pixels: columns 91-95 (controller 5E-62), rows 2-6.
    const std::vector<std::string> sent = LastCall(trace);
    ASSERT_GE(sent.size(), 9u);
    EXPECT_EQ(std::vector(sent.begin(), sent.begin() + 9),
              Items({"mark 11", "C A6", "C 15", "D 5E", "D 62", "wait 1", "C 75", "D 02", "D 06"}));
    for (int i = 1; i < 8; ++i) EXPECT_FALSE(frame(1)) << i;  // the same heart for eight frames
    EXPECT_TRUE(frame(1));                                    // then the open one
    c350lcd_close(drv);
}

// LCDd ends on SIGTERM (and SIGINT, SIGHUP) inside the signal handler itself: it clears the
// screen, writes its goodbye, flushes, closes the drivers and exits there. A signal that comes
// in the middle of a flush must wait until that flush is whole; taken at once, it would cut a
// command short on the wire and re-enter the driver in the middle of its work. (This handler
// returns, where LCDd's exits: unheld, the interrupted flush would then go on with freed state.)
LcddDriver* goodbyeDriver = nullptr;
void SayGoodbyeAsLcddDoes(int) {
    c350lcd_clear(goodbyeDriver);
    c350lcd_string(goodbyeDriver, 1, 1, "bye");
    c350lcd_flush(goodbyeDriver);
    c350lcd_close(goodbyeDriver);
}

TEST(LcddModule, LcddsGoodbyeFromItsSignalHandlerComesAfterTheFlushItInterrupted) {
    const std::string trace = TracePath("goodbye.trace");
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        FakeSystem system;
        FakeLcdd lcdd({{"Port", "0x378"}, {"Trace", trace}});
        goodbyeDriver = lcdd.Driver();
        ASSERT_EQ(c350lcd_init(goodbyeDriver), 0) << lcdd.Errors();
        c350lcd_flush(goodbyeDriver);
        c350lcd_string(goodbyeDriver, 1, 4, "interrupted");
        struct sigaction goodbye {}, before{};
        goodbye.sa_handler = SayGoodbyeAsLcddDoes;
        sigaction(signal, &goodbye, &before);
        int writes = 0;
        system.AfterPortWrite = [&] {
            if (++writes == 100) raise(signal);  // within the window's header or its first pixels
        };
        c350lcd_flush(goodbyeDriver);
        sigaction(signal, &before, nullptr);
        ASSERT_GT(writes, 100) << signal;

        // The interrupted flush whole, then the goodbye's flush, then the close's power-down.
        const Session session = RunSession(ReadTrace(trace));
        EXPECT_TRUE(session.Faults.Empty()) << signal << ": " << session.Faults.Listed().front().What;
        std::vector<std::string> calls;
        for (const CallStats& call : session.Calls) calls.push_back(call.Name);
        ASSERT_GE(calls.size(), 3u) << signal;
        EXPECT_EQ(std::vector(calls.end() - 3, calls.end()),
                  (std::vector<std::string>{"LCD_SendToGfxMemory", "LCD_SendToGfxMemory", "LCD_CleanUp"}))
            << signal;
        EXPECT_EQ(system.Calls.back(), "ioperm 0x378 3 0") << signal;
    }
}

TEST(LcddModule, AnswersLcddsQuestions) {
    FakeSystem system;
    FakeLcdd lcdd({{"Trace", TracePath("answers.trace")}});
    LcddDriver* drv = lcdd.Driver();
    ASSERT_EQ(c350lcd_init(drv), 0) << lcdd.Errors();
    EXPECT_EQ((std::array{c350lcd_width(drv), c350lcd_height(drv), c350lcd_cellwidth(drv), c350lcd_cellheight(drv)}),
              (std::array{16, 8, 6, 8}));
    EXPECT_EQ(c350lcd_icon(drv, 1, 1, 0x109), 0);   // the heart: drawn here
    EXPECT_EQ(c350lcd_icon(drv, 1, 1, 0x208), -1);  // "record": LCDd draws a replacement
    EXPECT_EQ(std::string(api_version), "0.5");
    EXPECT_EQ(std::string(symbol_prefix), "c350lcd_");
    c350lcd_close(drv);
}

}  // namespace
