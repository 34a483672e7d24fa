#include "tools/bridge/win32_serial_line.hpp"

#include "tools/monitor/wide_text.hpp"

namespace {

// Waits for an overlapped call that returned `started`: the count it moved, or -1 on failure.
long long Finish(HANDLE port, OVERLAPPED& call, BOOL started, DWORD moved) {
    if (!started) {
        if (GetLastError() != ERROR_IO_PENDING) return -1;
        if (!GetOverlappedResult(port, &call, &moved, TRUE)) return -1;
    }
    return moved;
}

}  // namespace

bool Win32SerialLine::Open(const std::string& device, uint32_t baud, std::string& error) {
    Close();
    const std::wstring path = L"\\\\.\\" + Wide(device);
    port_ = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                        nullptr);
    if (port_ == INVALID_HANDLE_VALUE) {
        error = device + ": " + SystemMessage(GetLastError());
        return false;
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    bool set = GetCommState(port_, &dcb);
    if (set) {
        dcb.BaudRate = baud;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        dcb.fBinary = TRUE;
        dcb.fParity = FALSE;
        dcb.fOutxCtsFlow = dcb.fOutxDsrFlow = FALSE;
        dcb.fDsrSensitivity = FALSE;
        dcb.fOutX = dcb.fInX = FALSE;
        dcb.fErrorChar = dcb.fNull = FALSE;
        dcb.fAbortOnError = FALSE;  // a framing error must not stop every later call
        // DTR and RTS held high: a board whose reset hangs on DTR resets once, here, not at each call.
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
        set = SetCommState(port_, &dcb);
    }
    if (!set) {
        error = device + ": cannot set " + std::to_string(baud) + " baud, 8N1: " + SystemMessage(GetLastError());
        Close();
        return false;
    }
    readDone_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    writeDone_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (readDone_ == nullptr || writeDone_ == nullptr) {
        error = device + ": " + SystemMessage(GetLastError());
        Close();
        return false;
    }
    PurgeComm(port_, PURGE_RXCLEAR | PURGE_TXCLEAR);  // nothing from before this session
    readTimeoutMs_ = -1;
    return true;
}

void Win32SerialLine::Close() {
    if (port_ != INVALID_HANDLE_VALUE) CloseHandle(port_);
    if (readDone_) CloseHandle(readDone_);
    if (writeDone_) CloseHandle(writeDone_);
    port_ = INVALID_HANDLE_VALUE;
    readDone_ = writeDone_ = nullptr;
}

bool Win32SerialLine::Write(std::span<const uint8_t> bytes) {
    if (port_ == INVALID_HANDLE_VALUE) return false;
    while (!bytes.empty()) {
        OVERLAPPED call{};
        call.hEvent = writeDone_;
        DWORD moved = 0;
        const BOOL started = WriteFile(port_, bytes.data(), static_cast<DWORD>(bytes.size()), &moved, &call);
        const long long written = Finish(port_, call, started, moved);
        if (written <= 0) return false;  // no write timeout is set: none written means the device failed
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

int Win32SerialLine::Read(std::span<uint8_t> into, int timeoutMs) {
    if (port_ == INVALID_HANDLE_VALUE) return -1;
    if (into.empty()) return 0;
    if (timeoutMs != readTimeoutMs_) {
        // The documented combination for "what has arrived at once, else wait up to the constant
        // for the first byte and return with it"; a constant of 0 would mean no timeout at all.
        COMMTIMEOUTS timeouts{};
        timeouts.ReadIntervalTimeout = MAXDWORD;
        timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
        timeouts.ReadTotalTimeoutConstant = timeoutMs > 0 ? static_cast<DWORD>(timeoutMs) : 1;
        if (!SetCommTimeouts(port_, &timeouts)) return -1;
        readTimeoutMs_ = timeoutMs;
    }
    OVERLAPPED call{};
    call.hEvent = readDone_;
    DWORD moved = 0;
    BOOL done = ReadFile(port_, into.data(), static_cast<DWORD>(into.size()), &moved, &call);
    if (!done) {
        if (GetLastError() != ERROR_IO_PENDING) return -1;
        // Windows ends the read at the timeout by itself; Wine (8.0) does not for an overlapped
        // handle, and the read would wait until a byte came: the wait here bounds it everywhere.
        if (WaitForSingleObject(readDone_, static_cast<DWORD>(timeoutMs > 0 ? timeoutMs : 1)) == WAIT_TIMEOUT) {
            CancelIo(port_);
        }
        done = GetOverlappedResult(port_, &call, &moved, TRUE);
        if (!done && GetLastError() != ERROR_OPERATION_ABORTED) return -1;
    }
    // A USB adapter that is gone may still answer a read with nothing, at once: ask the port.
    if (moved == 0) {
        DWORD errors = 0;
        COMSTAT status{};
        if (!ClearCommError(port_, &errors, &status)) return -1;
    }
    return static_cast<int>(moved);
}
