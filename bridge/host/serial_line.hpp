// The serial line to the board, as the bridge's host side uses it: one implementation per system
// (termios on Linux, the COM port API on Windows), and scripted ones in the tests.
#pragma once
#include <cstdint>
#include <span>
#include <string>

class SerialLine {
public:
    virtual ~SerialLine() = default;
    // Opens `device` ("/dev/ttyUSB0", "COM5") raw, 8N1, at `baud`, for this process alone.
    // False, with the system's reason in `error`, when it cannot.
    virtual bool Open(const std::string& device, uint32_t baud, std::string& error) = 0;
    virtual void Close() = 0;
    // Writes every byte, or returns false: the device has gone (unplugged) or failed.
    virtual bool Write(std::span<const uint8_t> bytes) = 0;
    // Reads what has arrived, waiting at most `timeoutMs` for the first byte: the count read
    // (0 when nothing came in time), or -1 when the device has gone (unplugged) or failed.
    virtual int Read(std::span<uint8_t> into, int timeoutMs) = 0;
};
