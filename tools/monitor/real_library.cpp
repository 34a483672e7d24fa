#include "tools/monitor/real_library.hpp"

#include "tools/monitor/pe_header.hpp"
#include "tools/windows_common/system_queries.hpp"
#include "text/windows_text.hpp"

namespace {

// Why a library file will not load in this 32-bit process, from its own header where that
// says more than the error code: a 64-bit library is the usual mistake (inpoutx64.dll).
std::string WhyNotLoaded(const std::wstring& path, DWORD error) {
    if (error == ERROR_BAD_EXE_FORMAT) {
        HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        uint8_t head[4096] = {};
        DWORD read = 0;
        if (file != INVALID_HANDLE_VALUE) {
            ReadFile(file, head, sizeof head, &read, nullptr);
            CloseHandle(file);
        }
        const std::optional<unsigned> machine = PeMachine(std::span<const uint8_t>(head, read));
        if (machine == 0x8664u || machine == 0xAA64u) {
            return "it is a 64-bit library, and the host is a 32-bit program: it needs the 32-bit one";
        }
        if (read > 0 && !machine) return "it is not a Windows library";
    }
    if (error == ERROR_MOD_NOT_FOUND) return "a library it needs is missing (error 126)";
    return SystemMessage(error);
}

std::string NoReal(const std::string& why) { return "no real port library: " + why + "; showing only"; }

template <typename Type>
Type Function(HMODULE module, const char* name) {
    return reinterpret_cast<Type>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The system folder's copy, by its full path ("C:\WINDOWS\system32\dlportio_real.dll"; for a
// 32-bit host on 64-bit Windows the system redirects it to SysWOW64). Empty if none is named.
std::wstring InSystemFolder() {
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return {};
    return std::wstring(folder, length) + L"\\" + RealLibraryName;
}

}  // namespace

// Only ever by a full path: a bare name would be looked for in the current folder too, where
// anybody may have put a file of that name, and hosts often run as administrator.
RealLibrary LoadRealLibrary(HMODULE self) {
    RealLibrary real;
    const std::wstring monitorPath = ModulePath(self);
    const std::wstring beside = monitorPath.substr(0, monitorPath.find_last_of(L"\\/") + 1) + RealLibraryName;
    std::wstring chosen;
    for (const std::wstring& candidate : {beside, InSystemFolder()}) {
        if (!candidate.empty() && GetFileAttributesW(candidate.c_str()) != INVALID_FILE_ATTRIBUTES) {
            chosen = candidate;
            break;
        }
    }
    if (chosen.empty()) {
        real.Status = NoReal("no dlportio_real.dll beside the monitor or in the system folder");
        return real;
    }
    // Its own folder first for anything it needs in turn.
    HMODULE module = LoadLibraryExW(chosen.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
        const DWORD error = GetLastError();
        real.Status = NoReal(Utf8(chosen) + " will not load: " + WhyNotLoaded(chosen, error));
        return real;
    }
    const std::string path = Utf8(ModulePath(module));
    if (module == self || GetProcAddress(module, MonitorExport) != nullptr) {
        FreeLibrary(module);
        real.Status = NoReal(path + " is the monitor itself, not the real library");
        return real;
    }
    const auto write = Function<WriteFunction>(module, "DlPortWritePortUchar");
    const auto read = Function<ReadFunction>(module, "DlPortReadPortUchar");
    if (write == nullptr || read == nullptr) {
        FreeLibrary(module);
        const std::string missing = write == nullptr && read == nullptr ? "DlPortWritePortUchar and DlPortReadPortUchar"
                                    : write == nullptr                  ? "DlPortWritePortUchar"
                                                                        : "DlPortReadPortUchar";
        real.Status = NoReal(path + " lacks " + missing);
        return real;
    }
    real.Write = write;
    real.Read = read;
    real.BridgeState = Function<BridgeStateFunction>(module, "C350Bridge_State");
    real.Status = "forwarding to " + path;
    return real;
}
