// The tracing DLPORTIO.DLL, for real machines: it stands in front of the real port library,
// forwards every access to it unchanged and in order, and records the session to a trace file
// that the virtual panel (c350panel) turns into pictures and a list of protocol faults.
//
// Installation (see the user guide): rename the real DLPORTIO.DLL to dlportio_real.dll and put
// this one in its place. The real library is looked for beside this one first, then on the
// normal search path. Without it, accesses are only recorded.
//
// The trace goes to the file named by the environment variable C350LCD_TRACE, else to
// c350lcd.trace beside this library, else (that folder not writable) to %TEMP%\c350lcd.trace.
// It is written as the session runs and completed when the library is unloaded.
#include <windows.h>

#include <cstdio>
#include <string>

#include "trace/trace_format.hpp"

namespace {

using WriteFunction = void(__stdcall*)(uint32_t port, uint8_t value);
using ReadFunction = uint8_t(__stdcall*)(uint32_t port);

HMODULE self = nullptr;
bool started = false;
WriteFunction realWrite = nullptr;
ReadFunction realRead = nullptr;
HMODULE realLibrary = nullptr;
std::FILE* trace = nullptr;


std::string FolderOf(HMODULE module) {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
    std::string folder(path, length);
    return folder.substr(0, folder.find_last_of("\\/") + 1);
}

std::FILE* OpenTrace(const std::string& folder) {
    char path[MAX_PATH];
    const DWORD named = GetEnvironmentVariableA("C350LCD_TRACE", path, MAX_PATH);
    if (named > 0 && named < MAX_PATH) return std::fopen(path, "wb");
    if (std::FILE* beside = std::fopen((folder + "c350lcd.trace").c_str(), "wb")) return beside;
    const DWORD length = GetTempPathA(MAX_PATH, path);
    return length ? std::fopen((std::string(path, length) + "c350lcd.trace").c_str(), "wb") : nullptr;
}

// On the first access rather than in DllMain, where loading a library or opening a file
// under the loader lock is asking for trouble.
void Start() {
    started = true;
    const std::string folder = FolderOf(self);
    realLibrary = LoadLibraryA((folder + "dlportio_real.dll").c_str());
    if (realLibrary == nullptr) realLibrary = LoadLibraryA("dlportio_real.dll");
    if (realLibrary) {
        realWrite = reinterpret_cast<WriteFunction>(reinterpret_cast<void*>(GetProcAddress(realLibrary, "DlPortWritePortUchar")));
        realRead = reinterpret_cast<ReadFunction>(reinterpret_cast<void*>(GetProcAddress(realLibrary, "DlPortReadPortUchar")));
    }
    trace = OpenTrace(folder);
    if (trace) {
        std::setvbuf(trace, nullptr, _IOFBF, 1 << 16);
        uint8_t header[UntimedHeaderSize];
        PutTraceHeader(header, false, 0);
        std::fwrite(header, sizeof header, 1, trace);
    }
}

void Record(AccessKind kind, uint32_t port, uint8_t value) {
    if (!started) Start();
    if (trace == nullptr) return;
    uint8_t record[UntimedRecordSize];
    PutRecord(record, {kind, value, 0, port});
    std::fwrite(record, sizeof record, 1, trace);
}

void Stop() {
    if (trace) std::fclose(trace);
    trace = nullptr;
    // The real library is left loaded: unloading from here is not allowed under the loader lock.
}

}  // namespace

extern "C" {

// Recorded before forwarding: a write the real library refuses (a fault) is still in the trace.
void __stdcall DlPortWritePortUchar(uint32_t port, uint8_t value) {
    Record(AccessKind::Write, port, value);
    if (realWrite) realWrite(port, value);
}

uint8_t __stdcall DlPortReadPortUchar(uint32_t port) {
    Record(AccessKind::Read, port, 0);
    return realRead ? realRead(port) : 0xFF;
}

}  // extern "C"

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) self = module;
    if (reason == DLL_PROCESS_DETACH) Stop();
    return TRUE;
}
