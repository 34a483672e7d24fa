#include <windows.h>

#include <string>

#include "bridge/host/log_file.hpp"
#include "text/windows_text.hpp"

namespace {

HANDLE Handle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

// FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end as one piece, beside
// another process's. No FILE_SHARE_DELETE: while another process has the file open it cannot
// be moved aside, so the file open here is always the one the path names.
bool LogFile::Open(const std::string& path, std::string& error) {
    Close();
    const HANDLE file = CreateFileW(Wide(path).c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                    nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = path + ": " + SystemMessage(GetLastError());
        return false;
    }
    handle_ = reinterpret_cast<intptr_t>(file);
    return true;
}

void LogFile::Close() {
    if (handle_ == Closed) return;
    CloseHandle(Handle(handle_));
    handle_ = Closed;
}

bool LogFile::Append(const std::string& text) {
    DWORD written = 0;
    return WriteFile(Handle(handle_), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
           written == text.size();
}

uint64_t LogFile::Size() const {
    LARGE_INTEGER end{};
    if (!SetFilePointerEx(Handle(handle_), LARGE_INTEGER{}, &end, FILE_END)) return 0;
    return static_cast<uint64_t>(end.QuadPart);
}

bool LogFile::StillAt(const std::string&) const { return true; }

// The file open here is closed first (Windows moves no open file); the move fails while
// another process has it open, and the file is opened again either way.
bool LogFile::MoveAside(const std::string& path, const std::string& old, std::string& error) {
    Close();
    const bool moved = MoveFileExW(Wide(path).c_str(), Wide(old).c_str(), MOVEFILE_REPLACE_EXISTING);
    if (!moved) error = "cannot move " + path + " to " + old + ": " + SystemMessage(GetLastError());
    std::string ignored;
    Open(path, ignored);
    return moved;
}
