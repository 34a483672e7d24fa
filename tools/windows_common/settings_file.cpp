#include "tools/windows_common/settings_file.hpp"

#include "tools/windows_common/system_queries.hpp"
#include "text/windows_text.hpp"

namespace {

constexpr DWORD LongestFile = 64 * 1024;  // far more than every key with a long folder

}  // namespace

std::wstring ModuleFolder(HMODULE module) {
    const std::wstring path = ModulePath(module);
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

std::optional<std::string> EnvironmentSetting(const char* name) {
    std::wstring value;
    if (!EnvironmentVariable(Wide(name).c_str(), value)) return std::nullopt;
    return Utf8(value);
}

SettingsFile ReadSettingsFileBeside(HMODULE module) {
    const std::wstring folder = ModuleFolder(module);
    if (folder.empty()) return {};
    const std::wstring path = folder + Wide(SettingsFileName);
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    SettingsFile problem;
    const auto unread = [&](DWORD error) {
        problem.Problems.push_back(std::string(SettingsFileName) + " ignored: cannot read " + Utf8(path) + ": " +
                                   SystemMessage(error));
        return problem;
    };
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
        return unread(error);
    }
    std::string text(LongestFile + 1, '\0');
    DWORD read = 0;
    const BOOL done = ReadFile(handle, text.data(), LongestFile + 1, &read, nullptr);
    const DWORD error = GetLastError();
    CloseHandle(handle);
    if (!done) return unread(error);
    if (read > LongestFile) {
        problem.Problems.push_back(std::string(SettingsFileName) + " ignored: " + Utf8(path) + " is longer than " +
                                   std::to_string(LongestFile / 1024) + " KB");
        return problem;
    }
    text.resize(read);
    // Notepad's "Unicode": UTF-16 with its byte-order mark.
    if (text.starts_with("\xFF\xFE")) {
        text = Utf8(std::wstring(reinterpret_cast<const wchar_t*>(text.data() + 2), (text.size() - 2) / 2));
    }
    return ReadSettingsFile(text);
}
