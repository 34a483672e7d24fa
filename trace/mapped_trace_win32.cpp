// The mapped trace's file on Windows (from XP on): a file mapping as large as the records need
// so far, which makes the file that long, and one view of it at a time. What is stored in a
// view is the file's at once, in the system's cache, and stays there when the process dies.
#include <windows.h>

#include <string>

#include "trace/mapped_trace.hpp"

namespace {

class Win32TraceFile final : public TraceFile {
public:
    Win32TraceFile(HANDLE file, std::wstring path) : file_(file), path_(std::move(path)) {
        InitializeCriticalSection(&viewLock_);
    }
    ~Win32TraceFile() override {
        Unmap();
        if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
        DeleteCriticalSection(&viewLock_);
    }

    std::size_t Granularity() const override {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        return info.dwAllocationGranularity;
    }

    uint8_t* Map(uint64_t offset, std::size_t length) override {
        const ViewHeld held(viewLock_);
        Unmap();
        const uint64_t size = offset + length;
        mapping_ = CreateFileMappingW(file_, nullptr, PAGE_READWRITE, static_cast<DWORD>(size >> 32),
                                      static_cast<DWORD>(size), nullptr);
        if (mapping_ == nullptr) return nullptr;
        view_ = MapViewOfFile(mapping_, FILE_MAP_WRITE, static_cast<DWORD>(offset >> 32), static_cast<DWORD>(offset),
                              length);
        if (view_ == nullptr) Unmap();
        return static_cast<uint8_t*>(view_);
    }

    // Through the file only once no view is left: a view and WriteFile need not agree before.
    void Finish(std::span<const uint8_t> header, uint64_t size) override {
        const ViewHeld held(viewLock_);
        Unmap();
        LARGE_INTEGER at{};
        DWORD written = 0;
        if (SetFilePointerEx(file_, at, nullptr, FILE_BEGIN)) {
            WriteFile(file_, header.data(), static_cast<DWORD>(header.size()), &written, nullptr);
        }
        at.QuadPart = static_cast<LONGLONG>(size);
        if (SetFilePointerEx(file_, at, nullptr, FILE_BEGIN)) SetEndOfFile(file_);
    }

    // The view's pages to the file, then the file's to the disk: a view unmapped before is
    // written from the system's cache with the rest. The lock only keeps the view from being
    // replaced meanwhile; stores into it go on.
    void Flush() override {
        {
            const ViewHeld held(viewLock_);
            if (view_) FlushViewOfFile(view_, 0);
        }
        if (file_ != INVALID_HANDLE_VALUE) FlushFileBuffers(file_);
    }

    void Discard() override {
        const ViewHeld held(viewLock_);
        Unmap();
        CloseHandle(file_);
        file_ = INVALID_HANDLE_VALUE;
        DeleteFileW(path_.c_str());
    }

private:
    class ViewHeld {
    public:
        explicit ViewHeld(CRITICAL_SECTION& lock) : lock_(lock) { EnterCriticalSection(&lock_); }
        ~ViewHeld() { LeaveCriticalSection(&lock_); }
        ViewHeld(const ViewHeld&) = delete;
        ViewHeld& operator=(const ViewHeld&) = delete;

    private:
        CRITICAL_SECTION& lock_;
    };

    void Unmap() {
        if (view_) UnmapViewOfFile(view_);
        if (mapping_) CloseHandle(mapping_);
        view_ = nullptr;
        mapping_ = nullptr;
    }

    HANDLE file_;
    std::wstring path_;
    CRITICAL_SECTION viewLock_;  // Flush against Map, Finish and Discard
    HANDLE mapping_ = nullptr;
    void* view_ = nullptr;
};

}  // namespace

std::unique_ptr<TraceFile> CreateWin32TraceFile(const wchar_t* path, unsigned long& error) {
    // Others may read it while it is written (to copy it, or to look at it), not change it.
    HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        return nullptr;
    }
    error = 0;
    return std::make_unique<Win32TraceFile>(file, path);
}
