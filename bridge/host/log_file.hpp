// The bridge log's file, only ever appended to: every line goes to the file's end, whoever else
// appends to it (another LCDd or host with the same Log=), and opening it never truncates it.
// POSIX (log_file_posix.cpp) and Win32 (log_file_win32.cpp).
#pragma once
#include <cstdint>
#include <string>

class LogFile {
public:
    LogFile() = default;
    ~LogFile() { Close(); }
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Creates the file if it is not there; false with the system's reason.
    bool Open(const std::string& path, std::string& error);
    bool IsOpen() const { return handle_ != Closed; }
    void Close();
    bool Append(const std::string& text);
    uint64_t Size() const;  // the file's, all writers' lines
    // Whether `path` still names the file open here: another writer may have moved it aside.
    bool StillAt(const std::string& path) const;
    // Moves the file aside to `old` (replacing what was there) and opens a new one at `path`;
    // when another writer has just done so, only opens the new one. False with the system's
    // reason when the move failed: the file stays open, and is appended to.
    bool MoveAside(const std::string& path, const std::string& old, std::string& error);

private:
    static constexpr intptr_t Closed = -1;
    intptr_t handle_ = Closed;  // a descriptor, or a HANDLE
};
