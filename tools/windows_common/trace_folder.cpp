#include "tools/windows_common/trace_folder.hpp"

#include <windows.h>

#include <shlobj.h>

#include "text/windows_text.hpp"

std::string DefaultTraceFolder() {
    wchar_t base[MAX_PATH];
    std::wstring folder;
    if (SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, base) == S_OK) {
        folder = base;
    } else if (const DWORD length = GetTempPathW(MAX_PATH, base); length > 0 && length < MAX_PATH) {
        folder = base;
    } else {
        return {};
    }
    if (!folder.empty() && folder.back() == L'\\') folder.pop_back();
    return Utf8(folder + L"\\c350lcd\\traces");
}
