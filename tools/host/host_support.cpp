#include "tools/host/host_support.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

template <typename Function>
Function Resolve(HMODULE module, const char* name) {
    const Function function = Export<Function>(module, name);
    if (function == nullptr) {
        std::fprintf(stderr, "DLPORTIO.DLL has no %s: not our stand-in\n", name);
        std::abort();
    }
    return function;
}

void WINAPI RecordedSleep(DWORD milliseconds) { Standin::Get().Record(AccessKind::Wait, milliseconds); }

}  // namespace

bool WineRunsEmulated() { return GetEnvironmentVariableA("C350LCD_EMULATED", nullptr, 0) != 0; }

bool RecordDriverWaits(HMODULE driver) {
    return PatchImport(driver, "KERNEL32.dll", "Sleep", reinterpret_cast<const void*>(&RecordedSleep));
}

Standin& Standin::Get() {
    static Standin standin = [] {
        Standin s{};
        s.Module = LoadLibraryA("DLPORTIO.DLL");
        if (s.Module == nullptr) {
            std::fprintf(stderr, "cannot load the stand-in DLPORTIO.DLL\n");
            std::abort();
        }
        s.Reset = Resolve<StandinResetFn>(s.Module, "Standin_Reset");
        s.Log = Resolve<StandinLogFn>(s.Module, "Standin_Log");
        s.SetFaults = Resolve<StandinSetFaultsFn>(s.Module, "Standin_SetFaults");
        s.AfterWrite = Resolve<StandinAfterWriteFn>(s.Module, "Standin_AfterWrite");
        s.Record = Resolve<StandinRecordFn>(s.Module, "Standin_Record");
        s.TraceTo = Resolve<StandinTraceToFn>(s.Module, "Standin_TraceTo");
        s.CountOnly = Resolve<StandinCountOnlyFn>(s.Module, "Standin_CountOnly");
        s.WriteCount = Resolve<StandinCountFn>(s.Module, "Standin_WriteCount");
        return s;
    }();
    return standin;
}

std::vector<PortAccess> Standin::Accesses() const {
    const StandinLog log = Log();
    return {log.Records, log.Records + log.Count};
}

bool PatchImport(HMODULE module, const char* library, const char* function, const void* replacement) {
    auto* base = reinterpret_cast<uint8_t*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress == 0) return false;
    for (auto* import = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
         import->Name != 0; ++import) {
        if (_stricmp(reinterpret_cast<const char*>(base + import->Name), library) != 0) continue;
        const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + import->OriginalFirstThunk);
        auto* addresses = reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++addresses) {
            if (names->u1.Ordinal & IMAGE_ORDINAL_FLAG) continue;
            const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) != 0) continue;
            DWORD old = 0;
            VirtualProtect(&addresses->u1.Function, sizeof addresses->u1.Function, PAGE_READWRITE, &old);
            addresses->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
            VirtualProtect(&addresses->u1.Function, sizeof addresses->u1.Function, old, &old);
            return true;
        }
    }
    return false;
}

