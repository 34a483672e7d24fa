// What the monitor says of itself, in its window's lines and its trace's note: what it forwards
// to (or why it cannot), where the trace goes (or why there is none), settings it ignored, and a
// trace stopped at its size cap while everything else goes on.
#include <windows.h>

#include <gtest/gtest.h>
#include <shlobj.h>

#include <string>

#include "tests/win32/monitor_support.hpp"
#include "trace/trace_names.hpp"

namespace {

// Short (8.3) components of the scratch folder are spelled out in full, so every expected path
// built from it has one spelling; on failure (0) or a result that would not fit (the call then
// returns the size it needs, at least the buffer's), the path is used as given.
std::wstring LongName(const std::wstring& path) {
    wchar_t full[4 * MAX_PATH];
    const DWORD length = GetLongPathNameW(path.c_str(), full, 4 * MAX_PATH);
    return length > 0 && length < 4 * MAX_PATH ? std::wstring(full, length) : path;
}

// Widens each char by its value, one wchar_t per byte; used here only on the trace file names
// TraceFileName gives.
std::wstring AsciiWide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// FALSE lets the copy overwrite a file already at `to`, so a case can replace what the folder
// holds.
bool Copy(const std::wstring& from, const std::wstring& to) { return CopyFileW(from.c_str(), to.c_str(), FALSE); }

// CREATE_ALWAYS makes the file or empties an existing one; success needs the open, the write and
// every byte written, and the handle is closed whenever it was opened.
bool WriteBytes(const std::wstring& path, const std::string& bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    const bool done = file != INVALID_HANDLE_VALUE &&
                      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                      written == bytes.size();
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    return done;
}

// The start of a 64-bit Windows library: the DOS header pointing at a PE header for x86-64.
std::string SixtyFourBitLibrary() {
    // All 512 bytes start zero; only the fields set below are filled in, enough for the host to
    // report the file as a 64-bit library rather than as no library.
    std::string bytes(512, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    // The DOS header's field at 0x3C gives the offset of the PE header, placed at 0x40 below.
    bytes[0x3C] = 0x40;
    // The signature holds two NULs, so the string is built with an explicit length of 4; from the
    // literal alone it would stop after "PE".
    bytes.replace(0x40, 4, std::string("PE\0\0", 4));
    bytes[0x44] = static_cast<char>(0x64);  // machine 0x8664
    bytes[0x45] = static_cast<char>(0x86);
    bytes[0x54] = static_cast<char>(0xF0);  // size of the optional header
    bytes[0x56] = 0x22;                     // executable, large addresses, a library
    bytes[0x57] = 0x20;
    bytes[0x58] = 0x0B;                     // PE32+
    bytes[0x59] = 0x02;
    return bytes;
}

// A host of its own (monitored_host.exe) in a folder with the driver, the monitor and `real`
// as dlportio_real.dll: the first line of the monitor's window, and the trace's note, say what
// it forwards to or why it cannot.
TEST(MonitorStatusTest, SaysWhatItForwardsToOrWhyItCannot) {
    // Holds the built host, driver, monitor and helper libraries; it ends in a separator, since
    // file names are appended to it directly.
    const std::wstring built = ProgramFolder();
    // Each case: Make puts something (or nothing) at the real library's path, true if it could,
    // and Said is the expected first line of the window and first note of the trace.
    const struct {
        const char* Name;
        bool (*Make)(const std::wstring& real, const std::wstring& built);
        std::string Said;  // "%s" is the library's path
    } cases[] = {
        {"none", [](const std::wstring&, const std::wstring&) { return true; },
         "no real port library: no dlportio_real.dll beside the monitor or in the system folder; showing only"},
        {"only one function",
         [](const std::wstring& real, const std::wstring& b) { return Copy(b + L"write_only_port.dll", real); },
         "no real port library: %s lacks DlPortReadPortUchar; showing only"},
        {"the monitor itself",
         [](const std::wstring& real, const std::wstring& b) { return Copy(b + L"DLPORTIO.DLL", real); },
         "no real port library: %s is the monitor itself, not the real library; showing only"},
        {"64-bit",
         [](const std::wstring& real, const std::wstring&) { return WriteBytes(real, SixtyFourBitLibrary()); },
         "no real port library: %s will not load: it is a 64-bit library, and the host is a 32-bit program: it "
         "needs the 32-bit one; showing only"},
        {"not a library",
         [](const std::wstring& real, const std::wstring&) { return WriteBytes(real, "not a library\r\n"); },
         "no real port library: %s will not load: it is not a Windows library; showing only"},
        {"the stand-in",
         [](const std::wstring& real, const std::wstring& b) { return Copy(b + L"dlportio_real.dll", real); },
         "forwarding to %s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ScratchFolder folder(TempFolder() + L"c350lcd-monitor-real");
        const std::wstring at = LongName(folder.Path()) + L"\\";
        // The host, driver and monitor come from the same folder, so the monitor looks for
        // dlportio_real.dll beside itself in that folder.
        for (const wchar_t* file : {L"monitored_host.exe", L"c350lcd.dll", L"DLPORTIO.DLL"}) {
            ASSERT_TRUE(Copy(built + file, at + file));
        }
        ASSERT_TRUE(c.Make(at + L"dlportio_real.dll", built));
        // The trace goes inside the scratch folder, so each case finds exactly its own trace.
        const Setting trace(L"C350LCD_TRACE", at + L"traces");

        std::string out;
        // The host exits with 0 even where there is no real library to forward to: the monitor
        // then only shows and records.
        ASSERT_EQ(RunProgram(at, at + L"monitored_host.exe lines", out), 0u) << out;
        std::string said = c.Said;
        // For "only one function", for example, said becomes "no real port library:
        // <folder>\dlportio_real.dll lacks DlPortReadPortUchar; showing only".
        if (const std::size_t mark = said.find("%s"); mark != std::string::npos) {
            said.replace(mark, 2, Utf8Of(at + L"dlportio_real.dll"));
        }
        // Only the first line is compared; with no newline, find gives npos and the whole output
        // is taken.
        EXPECT_EQ(out.substr(0, out.find('\n')), said);
        const std::vector<std::wstring> traces = ScratchFolder::Traces(at + L"traces");
        ASSERT_EQ(traces.size(), 1u);
        const TraceContents recorded = DecodeTrace(FileBytes(at + L"traces\\" + traces[0]));
        ASSERT_EQ(recorded.Error, "");
        EXPECT_EQ(TraceNotes(recorded).front(), said);
        // Every case records accesses, including those where nothing is forwarded.
        EXPECT_FALSE(recorded.Accesses.empty());
    }
}

// A real library in the host's current folder only is never taken: anybody may leave a file
// there, and a host running as administrator would run it.
TEST(MonitorStatusTest, NeverTakesTheRealLibraryFromTheCurrentFolder) {
    const std::wstring built = ProgramFolder();
    ScratchFolder folder(TempFolder() + L"c350lcd-monitor-current");
    const std::wstring at = LongName(folder.Path()) + L"\\";
    // Separate program and current folders, so the only copy of the real library is one the host
    // could reach only through its current folder.
    ASSERT_TRUE(CreateDirectoryW((at + L"program").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((at + L"current").c_str(), nullptr));
    for (const wchar_t* file : {L"monitored_host.exe", L"c350lcd.dll", L"DLPORTIO.DLL"}) {
        ASSERT_TRUE(Copy(built + file, at + L"program\\" + file));
    }
    ASSERT_TRUE(Copy(built + L"dlportio_real.dll", at + L"current\\dlportio_real.dll"));
    const Setting trace(L"C350LCD_TRACE", at + L"traces");
    std::string out;
    // The host runs with `current` as its working folder while its program lies in `program`.
    ASSERT_EQ(RunProgram(at + L"current", at + L"program\\monitored_host.exe lines", out), 0u) << out;
    EXPECT_EQ(out.substr(0, out.find('\n')),
              "no real port library: no dlportio_real.dll beside the monitor or in the system folder; showing only");
}

// Files left by starts that failed before the monitor removed such files (empty, or not a
// trace) are removed, and never push a trace worth keeping out of the five kept.
TEST(MonitorStatusTest, OnlyReadableTracesCountAmongTheFiveKept) {
    MonitoredDriver monitored(L"c350lcd-monitor-kept", L"off");
    const std::wstring folder = monitored.Folder.Path() + L"\\";
    // A trace of one write, readable by DecodeTrace, written under four older names.
    const std::vector<uint8_t> trace = EncodeTrace(std::vector<PortAccess>{{AccessKind::Write, 1, 0, 0x378}});
    std::vector<std::wstring> readable;
    for (int day = 1; day <= 4; ++day) {
        readable.push_back(AsciiWide(TraceFileName({2001, 1, day, 0, 0, 0, 0})));
        ASSERT_TRUE(WriteBytes(folder + readable.back(), std::string(trace.begin(), trace.end())));
    }
    for (int day = 1; day <= 3; ++day) {
        // Three newer names: one empty file and two that are not traces. If they counted among the
        // five kept, they and the new trace would push out three of the four readable ones.
        ASSERT_TRUE(WriteBytes(folder + AsciiWide(TraceFileName({2002, 1, day, 0, 0, 0, 0})), day == 1 ? "" : "not a trace"));
    }
    DRIVER_ENTRY(monitored.Driver, LCD_SetIOPropertys)("378", 0, 1, 0, 0, 98, 67, 1, 0, 1, 0x80, 0, 0, 0);
    ASSERT_TRUE(monitored.Unload());
    // Eight files before pruning: four readable, three unreadable, one new; five remain only if
    // the three unreadable were removed and the four readable kept.
    std::vector<std::wstring> kept = monitored.Folder.Traces();
    ASSERT_EQ(kept.size(), 5u);
    kept.pop_back();  // the new one, named by today's date
    EXPECT_EQ(kept, readable);
}

TEST(MonitorStatusTest, SaysWhereTheTraceIsOrWhyThereIsNone) {
    // By default: in the user's local application data.
    {
        MonitoredDriver monitored(L"c350lcd-monitor-default");
        // Declared after `monitored`, so its empty value is the one in force when the driver call
        // below starts the monitor.
        const Setting byDefault(L"C350LCD_TRACE", L"");
        wchar_t appData[MAX_PATH];
        ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appData), S_OK);
        const std::wstring folder = std::wstring(appData) + L"\\c350lcd\\traces";
        // Traces already in the user's folder are counted first; with five or more before, the
        // count stays at five, the oldest giving way to the new one.
        const std::vector<std::wstring> before = ScratchFolder::Traces(folder);
        DRIVER_ENTRY(monitored.Driver, LCD_SetIOPropertys)("378", 0, 1, 0, 0, 98, 67, 1, 0, 1, 0x80, 0, 0, 0);
        HWND window = nullptr;
        const std::vector<std::string> lines = ShownLines(window);
        ASSERT_EQ(lines.size(), 6u);
        const std::vector<std::wstring> after = ScratchFolder::Traces(folder);
        ASSERT_EQ(after.size(), std::min(before.size() + 1, std::size_t{5}));
        // Names sort oldest first, so the last is the one this run made.
        const std::wstring made = folder + L"\\" + after.back();
        EXPECT_EQ(lines[1], "trace: " + Utf8Of(made) + " (up to 1024 MB)");
        ASSERT_TRUE(monitored.Unload());
        EXPECT_EQ(DecodeTrace(FileBytes(made)).Error, "");
        DeleteFileW(made.c_str());
    }
    // Off, or a folder that cannot be made (a file is in the way).
    ScratchFolder blocked(TempFolder() + L"c350lcd-monitor-blocked");
    // A file named "file" stands where the trace folder path needs a folder, so that folder cannot
    // be made.
    ASSERT_TRUE(WriteBytes(blocked.Path() + L"\\file", "in the way"));
    const struct {
        std::wstring Value;
        std::string Said;
    } cases[] = {
        {L"off", "no trace: C350LCD_TRACE is off"},
        {L" No ", "no trace: C350LCD_TRACE is off"},
        {blocked.Path() + L"\\file\\traces", "no trace: cannot make the folder " + blocked.Utf8() + "\\file\\traces: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8Of(c.Value));
        MonitoredDriver monitored(L"c350lcd-monitor-no-trace");
        const Setting trace(L"C350LCD_TRACE", c.Value);
        DRIVER_ENTRY(monitored.Driver, LCD_SetIOPropertys)("378", 0, 1, 0, 0, 98, 67, 1, 0, 1, 0x80, 0, 0, 0);
        HWND window = nullptr;
        const std::vector<std::string> lines = ShownLines(window);
        ASSERT_EQ(lines.size(), 6u);
        EXPECT_TRUE(lines[1].starts_with(c.Said)) << lines[1];
        ASSERT_TRUE(monitored.Unload());
        // None of these cases may leave a trace file behind.
        EXPECT_TRUE(monitored.Folder.Traces().empty());
    }
}

// A folder far longer than MAX_PATH, with letters from outside any one code page.
TEST(MonitorStatusTest, ATraceFolderOfAnyLengthAndScript) {
    ScratchFolder top(TempFolder() + L"c350lcd-monitor-\u00FCber-\u30D1\u30CD\u30EB");
    std::wstring folder = top.Path();
    // Components are added until the path reaches 2 * MAX_PATH characters, so it is longer than
    // MAX_PATH whatever the length of the temp folder.
    for (int i = 0; folder.size() < 2 * MAX_PATH; ++i) {
        folder += L"\\Verzeichnis-\u00E4\u00F6-\u0436-" + std::to_wstring(i);
    }
    MonitoredDriver monitored(L"c350lcd-monitor-long");
    const Setting trace(L"C350LCD_TRACE", folder);
    monitored.Session(false);
    HWND window = nullptr;
    const std::vector<std::string> lines = ShownLines(window);
    ASSERT_EQ(lines.size(), 6u);
    const std::vector<std::wstring> traces = ScratchFolder::Traces(folder);
    // Streamed in lines[1] on failure, which says why there is no trace.
    ASSERT_EQ(traces.size(), 1u) << lines[1];
    EXPECT_EQ(lines[1], "trace: " + Utf8Of(folder + L"\\" + traces[0]) + " (up to 1024 MB)");
    const std::vector<PortAccess> reached = monitored.Reached();
    ASSERT_TRUE(monitored.Unload());
    const TraceContents recorded = WithoutCarriedTimes(DecodeTrace(FileBytes(folder + L"\\" + traces[0])));
    ASSERT_EQ(recorded.Error, "");
    EXPECT_EQ(recorded.Accesses, reached);
}

TEST(MonitorStatusTest, SettingsNotUnderstoodAreNamedAndTheirDefaultsUsed) {
    MonitoredDriver monitored(L"c350lcd-monitor-settings");
    const Setting scale(L"C350LCD_SCALE", L"abc");
    const Setting cap(L"C350LCD_TRACE_MB", L"lots");
    DRIVER_ENTRY(monitored.Driver, LCD_SetIOPropertys)("378", 0, 1, 0, 0, 98, 67, 1, 0, 1, 0x80, 0, 0, 0);
    HWND window = nullptr;
    const std::vector<std::string> lines = ShownLines(window);
    // Two ignored settings add two lines to the usual six, between the trace line and the live
    // panel's lines.
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[2], "C350LCD_SCALE=\"abc\" ignored: not a whole number from 1 to 16; 4 used");
    EXPECT_EQ(lines[3], "C350LCD_TRACE_MB=\"lots\" ignored: not a whole number of megabytes from 1 to 1048576, or off; "
                        "1024 used");
    EXPECT_TRUE(lines[1].ends_with(" (up to 1024 MB)")) << lines[1];
    RECT client{};
    GetClientRect(window, &client);
    // At least 98 times the scale of 4 that lines[2] says was used instead of "abc".
    EXPECT_GE(client.right, 98 * 4);
    ASSERT_TRUE(monitored.Unload());
    const std::vector<std::string> notes = TraceNotes(monitored.Trace());
    // Both warnings are also among the trace's notes, at any position.
    EXPECT_NE(std::find(notes.begin(), notes.end(), lines[2]), notes.end());
    EXPECT_NE(std::find(notes.begin(), notes.end(), lines[3]), notes.end());
}

// Recording stops at the cap; forwarding, the window and its counts go on.
TEST(MonitorStatusTest, TheTraceStopsAtItsCapAndNothingElseDoes) {
    MonitoredDriver monitored(L"c350lcd-monitor-cap");
    const Setting cap(L"C350LCD_TRACE_MB", L"1");
    // By these figures about 16 bytes a record, so 1 MB holds some 65,000 of them.
    monitored.Session(false);  // about 290,000 accesses: 4.6 MB of records
    const std::vector<PortAccess> reached = monitored.Reached();
    HWND window = nullptr;
    const std::string counted = ", " + std::to_string(reached.size()) + " port accesses";
    const std::vector<std::string> lines =
        ShownLines(window, [&](const std::vector<std::string>& l) { return CountsLine(l).ends_with(counted); });
    ASSERT_EQ(lines.size(), 6u) << "not counting " << counted;
    const std::string path = Utf8Of(monitored.Folder.Newest());
    EXPECT_EQ(lines[1], "trace stopped at its size cap of 1 MB (C350LCD_TRACE_MB): " + path +
                            "; forwarding and this window go on");
    ASSERT_TRUE(monitored.Unload());

    const std::vector<uint8_t> bytes = FileBytes(monitored.Folder.Newest());
    EXPECT_LE(bytes.size(), 1u << 20);
    const TraceContents recorded = WithoutCarriedTimes(DecodeTrace(bytes));
    ASSERT_EQ(recorded.Error, "");
    // Both flags: the trace was finished at unload and had stopped at its cap.
    EXPECT_EQ(recorded.Flags, TraceFinished | TraceStoppedAtCap);
    ASSERT_LT(recorded.Accesses.size(), reached.size());
    // Stopped no earlier than needed: one more timed record would have taken the file past 1 MB.
    EXPECT_GT(bytes.size() + TimedRecordSize, 1u << 20) << "stopped before the cap";
    // What was recorded is the start of what reached the real library, in the same order, with
    // nothing missing before the stop.
    EXPECT_TRUE(std::equal(recorded.Accesses.begin(), recorded.Accesses.end(), reached.begin()));
}

}  // namespace
