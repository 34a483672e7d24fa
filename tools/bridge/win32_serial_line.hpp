// The serial line on Windows: a COM port ("COM5"), opened as "\\.\COM5" so that any number works,
// raw 8N1 at the given speed with no flow control of any kind, for this process alone. Reading
// and writing may run on two threads at once: the handle is overlapped, since Windows holds
// every call on a synchronous handle until the one before it is done (a write would wait for a
// read's timeout). A device that has gone (a USB adapter unplugged) fails every call on the
// handle: -1 and false, until it is closed and opened again.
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
    HANDLE port_ = INVALID_HANDLE_VALUE;
    HANDLE readDone_ = nullptr, writeDone_ = nullptr;
    int readTimeoutMs_ = -1;  // the one COMMTIMEOUTS holds now
};
