// The serial line on Windows: a COM port ("COM5"), opened as "\\.\COM5" so that any number works,
// raw 8N1 at the given speed with no flow control of any kind, for this process alone. One
// thread reads and writes it (the bridge's writer), so the handle is a plain synchronous one:
// a read's wait is the port's own timeout (COMMTIMEOUTS), which Wine honours only there (on an
// overlapped handle Wine 8 ignores it, and a cancelled read may stay pending for ever). A device
// that has gone (a USB adapter unplugged) fails every call on the handle: -1 and false, until it
// is closed and opened again.
#pragma once
#include <windows.h>

#include "bridge/host/serial_line.hpp"

class Win32SerialLine final : public SerialLine {
public:
    Win32SerialLine() = default;
    ~Win32SerialLine() override { Close(); }
    Win32SerialLine(const Win32SerialLine&) = delete;
    Win32SerialLine& operator=(const Win32SerialLine&) = delete;

    bool Open(const std::string& device, uint32_t baud, std::string& error) override;
    void Close() override;
    bool Write(std::span<const uint8_t> bytes) override;
    int Read(std::span<uint8_t> into, int timeoutMs) override;

private:
    bool Timeouts(int readTimeoutMs);

    HANDLE port_ = INVALID_HANDLE_VALUE;
    int readTimeoutMs_ = -1;  // the one COMMTIMEOUTS holds now
};
