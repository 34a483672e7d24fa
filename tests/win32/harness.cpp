/*
 * Runs the driver's entry points for the tests. The assembly thunk c350test_CallChecked makes each
 * call and fills a CallReport, and CallKeepingConvention turns that report into a GoogleTest
 * verdict. Driver::Call looks a name up in ExportTable, fits the arguments to its slot count and
 * calls through that check. Driver loads and unloads c350lcd.dll, while SentSince decodes the
 * Standin log, which is shared across loads. GuardedBuffer places host memory beside a no-access
 * page, and DescribeException turns a report into failure text.
 */
#include "tests/win32/harness.hpp"

#include <cstdio>
#include <cstring>

namespace {

// Eight upper-case hex digits after 0x: 255 gives 0x000000FF.
std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

}  // namespace

uint32_t Arg(const void* pointer) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer)); }

::testing::AssertionResult CallKeepingConvention(const char* name, const void* function,
                                                 uint32_t slots, const std::vector<uint32_t>& args,
                                                 CallReport& report) {
    // Cleared so that nothing from an earlier call is left in the report.
    report = {};
    c350test_CallChecked(function, args.data(), static_cast<uint32_t>(args.size()), &report);
    // A call that raised skips the stack and register checks; the exception is left in the report
    // for the caller.
    if (report.Raised) return ::testing::AssertionSuccess();  // the caller judges exceptions
    std::string faults;
    // The callee removes its own arguments, four bytes per slot: two slots should remove 8 bytes.
    if (report.BytesRemoved != slots * 4) {
        faults += " removed " + std::to_string(report.BytesRemoved) + " bytes of arguments instead of " +
                  std::to_string(slots * 4) + ";";
    }
    const struct {
        const char* name;
        uint32_t now, sentinel;
    } registers[] = {{"EBX", report.Ebx, SentinelEbx}, {"ESI", report.Esi, SentinelEsi},
                     {"EDI", report.Edi, SentinelEdi}, {"EBP", report.Ebp, SentinelEbp}};
    for (const auto& r : registers) {
        if (r.now != r.sentinel) faults += std::string(" changed ") + r.name + " to " + Hex(r.now) + ";";
    }
    // 0x400 is the EFLAGS direction flag, which the convention requires to be clear on return.
    if (report.Eflags & 0x400) faults += " left the direction flag set;";
    if (faults.empty()) return ::testing::AssertionSuccess();
    // The message gives the name, then each fault, each ending in a semicolon.
    return ::testing::AssertionFailure() << name << faults;
}

Driver::Driver() {
    Standin::Get();  // held by the test program, so its log outlives each load of the driver
    module_ = LoadLibraryA("c350lcd.dll");
    if (module_ == nullptr) {
        ADD_FAILURE() << "LoadLibrary(c350lcd.dll) failed: " << GetLastError();
        return;
    }
    // A missing Sleep import fails the test, but the module stays loaded and usable.
    EXPECT_TRUE(RecordDriverWaits(module_)) << "the driver does not import Sleep";
}

Driver::~Driver() {
    // module_ is null when LoadLibrary failed, and then there is nothing to free.
    if (module_) FreeLibrary(module_);
}

const void* Driver::ByName(const char* name) const {
    return reinterpret_cast<const void*>(GetProcAddress(module_, name));
}

const void* Driver::ByOrdinal(uint32_t ordinal) const {
    // MAKEINTRESOURCEA puts the ordinal in the low word of the name pointer, and GetProcAddress
    // treats that as an ordinal lookup.
    return reinterpret_cast<const void*>(GetProcAddress(module_, MAKEINTRESOURCEA(ordinal)));
}

CallReport Driver::Call(const char* name, std::vector<uint32_t> args) {
    CallReport report{};
    for (const ExportEntry& entry : ExportTable) {
        if (std::strcmp(entry.Name, name) != 0) continue;
        const void* function = ByName(name);
        if (function == nullptr) {
            ADD_FAILURE() << name << " is not exported";
            return report;
        }
        // A wrong count fails the test, yet the arguments are padded with zeros or cut, so the
        // thunk pushes exactly the table's slots.
        EXPECT_EQ(args.size(), entry.Slots) << "the test passes the wrong number of slots to " << name;
        args.resize(entry.Slots);
        EXPECT_TRUE(CallKeepingConvention(name, function, entry.Slots, args, report));
        return report;
    }
    // A name not in the table also returns the all-zero report.
    ADD_FAILURE() << name << " is not in the export table";
    return report;
}

std::vector<std::string> SentSince(std::size_t first, uint32_t portBase) {
    const std::vector<PortAccess> all = Standin::Get().Accesses();
    // A nonzero Dropped means accesses were lost, so the decoded list would be incomplete.
    EXPECT_EQ(Standin::Get().Log().Dropped, 0u) << "the stand-in's log overflowed";
    // first is clamped, so a mark at or past the end of the log yields an empty list.
    const std::vector<PortAccess> since(all.begin() + static_cast<std::ptrdiff_t>(std::min(first, all.size())), all.end());
    return Describe(DecodeLink(since, portBase).Items);
}

GuardedBuffer::GuardedBuffer(std::size_t size, GuardSide side) : size_(size) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const std::size_t page = info.dwPageSize;
    // Whole data pages plus one guard page: 264 bytes on 4096-byte pages reserve two pages.
    const std::size_t dataPages = (size + page - 1) / page;
    base_ = VirtualAlloc(nullptr, (dataPages + 1) * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    auto* bytes = static_cast<uint8_t*>(base_);
    DWORD old = 0;
    if (side == GuardSide::After) {
        VirtualProtect(bytes + dataPages * page, page, PAGE_NOACCESS, &old);
        // The data ends exactly where the guard page begins, so the byte at offset size is the
        // guard page's first byte.
        data_ = bytes + dataPages * page - size;
    } else {
        VirtualProtect(bytes, page, PAGE_NOACCESS, &old);
        // The data starts right after the guard page, so the byte before it faults; bytes past its
        // end, up to the end of the page, stay readable.
        data_ = bytes + page;
    }
}

// One release frees both the data pages and the guard page.
GuardedBuffer::~GuardedBuffer() { VirtualFree(base_, 0, MEM_RELEASE); }

uint32_t HardwareFaultCode(uint32_t windowsCode) {
    return WineRunsEmulated() ? static_cast<uint32_t>(EXCEPTION_ILLEGAL_INSTRUCTION) : windowsCode;
}

std::string DescribeException(const CallReport& report) {
    if (!report.Raised) return "";
    std::string text = "exception " + Hex(report.ExceptionCode) + " at " + Hex(report.ExceptionAddress);
    // For an access violation, parameter 0 nonzero means a write, and parameter 1 is the address.
    if (report.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && report.ParameterCount >= 2) {
        text += std::string(report.Parameter[0] ? " writing " : " reading ") + Hex(report.Parameter[1]);
    }
    return text;
}
