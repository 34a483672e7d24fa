#include "tools/monitor/real_library.hpp"

#include "tools/monitor/system_queries.hpp"
#include "tools/monitor/wide_text.hpp"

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
        const uint32_t pe = read >= 0x40 ? head[0x3C] | head[0x3D] << 8 | head[0x3E] << 16 | head[0x3F] << 24 : 0;
        const bool isPe = head[0] == 'M' && head[1] == 'Z' && pe + 6 <= read && head[pe] == 'P' && head[pe + 1] == 'E';
        const unsigned machine = isPe ? head[pe + 4] | head[pe + 5] << 8 : 0;
        if (machine == 0x8664 || machine == 0xAA64) {
            return "it is a 64-bit library, and the host is a 32-bit program: it needs the 32-bit one";
        }
        if (read > 0 && !isPe) return "it is not a Windows library";
    }
    if (error == ERROR_MOD_NOT_FOUND) return "a library it needs is missing (error 126)";
    return SystemMessage(error);
}

std::string NoReal(const std::string& why) { return "no real port library: " + why + "; showing only"; }

template <typename Type>
Type Function(HMODULE module, const char* name) {
    return reinterpret_cast<Type>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

RealLibrary LoadRealLibrary(HMODULE self) {
    RealLibrary real;
    const std::wstring monitorPath = ModulePath(self);
    const std::wstring beside = monitorPath.substr(0, monitorPath.find_last_of(L"\\/") + 1) + RealLibraryName;
    const bool isBeside = GetFileAttributesW(beside.c_str()) != INVALID_FILE_ATTRIBUTES;
    HMODULE module = LoadLibraryW(isBeside ? beside.c_str() : RealLibraryName);
    if (module == nullptr) {
        const DWORD error = GetLastError();
        if (!isBeside && error == ERROR_MOD_NOT_FOUND) {
            real.Status = NoReal("no dlportio_real.dll beside the monitor or on the search path");
        } else {
            const std::string name = isBeside ? Utf8(beside) : "dlportio_real.dll";
            real.Status = NoReal(name + " will not load: " + WhyNotLoaded(isBeside ? beside : RealLibraryName, error));
        }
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
    real.Status = "forwarding to " + path;
    return real;
}
