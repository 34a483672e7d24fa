#include "tools/bridge/win32_serial_line.hpp"

#include "tools/windows_common/system_queries.hpp"

namespace {

// A write waits at most this long, and this much more per byte: the line is never held up
// (no flow control), so running past it means the device has stopped taking bytes.
constexpr DWORD WriteWaitMs = 1000, WriteWaitPerByteMs = 1;

}  // namespace

bool Win32SerialLine::Open(const std::string& device, uint32_t baud, std::string& error) {
    Close();
    const std::wstring path = L"\\\\.\\" + Wide(device);
    port_ = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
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
    readTimeoutMs_ = -1;
    if (!Timeouts(0)) {
        error = device + ": cannot set its timeouts: " + SystemMessage(GetLastError());
        Close();
        return false;
    }
    PurgeComm(port_, PURGE_RXCLEAR | PURGE_TXCLEAR);  // nothing from before this session
    return true;
}

bool Win32SerialLine::Timeouts(int readTimeoutMs) {
    if (readTimeoutMs == readTimeoutMs_) return true;
    // The documented combination for "what has arrived at once, else wait up to the constant
    // for the first byte and return with it"; a constant of 0 there would mean no wait at all,
    // which is what a timeout of 0 asks for: then the interval alone, "what has arrived".
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = readTimeoutMs > 0 ? MAXDWORD : 0;
    timeouts.ReadTotalTimeoutConstant = readTimeoutMs > 0 ? static_cast<DWORD>(readTimeoutMs) : 0;
    timeouts.WriteTotalTimeoutMultiplier = WriteWaitPerByteMs;
    timeouts.WriteTotalTimeoutConstant = WriteWaitMs;
    if (!SetCommTimeouts(port_, &timeouts)) return false;
    readTimeoutMs_ = readTimeoutMs;
    return true;
}

void Win32SerialLine::Close() {
    if (port_ != INVALID_HANDLE_VALUE) CloseHandle(port_);
    port_ = INVALID_HANDLE_VALUE;
}

bool Win32SerialLine::Write(std::span<const uint8_t> bytes) {
    if (port_ == INVALID_HANDLE_VALUE) return false;
    while (!bytes.empty()) {
        DWORD written = 0;
        if (!WriteFile(port_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) || written == 0) {
            return false;
        }
        bytes = bytes.subspan(written);
    }
    return true;
}

int Win32SerialLine::Read(std::span<uint8_t> into, int timeoutMs) {
    if (port_ == INVALID_HANDLE_VALUE) return -1;
    if (into.empty()) return 0;
    DWORD read = 0;
    if (!Timeouts(timeoutMs < 0 ? 0 : timeoutMs) ||
        !ReadFile(port_, into.data(), static_cast<DWORD>(into.size()), &read, nullptr)) {
        return -1;
    }
    // A USB adapter that is gone may still answer a read with nothing, at once: ask the port.
    if (read == 0) {
        DWORD errors = 0;
        COMSTAT status{};
        if (!ClearCommError(port_, &errors, &status)) return -1;
    }
    return static_cast<int>(read);
}
