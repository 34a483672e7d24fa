// The serial line on Linux (and other POSIX systems): the tty raw, 8N1 at the board's speed,
// held by this process alone (TIOCEXCL keeps others from opening it, flock from sharing it with
// one that opened it before), non-blocking, waited on with poll.
#pragma once
#include "bridge/host/serial_line.hpp"

class PosixSerialLine final : public SerialLine {
public:
    ~PosixSerialLine() override { Close(); }
    bool Open(const std::string& device, uint32_t baud, std::string& error) override;
    void Close() override;
    bool Write(std::span<const uint8_t> bytes) override;
    int Read(std::span<uint8_t> into, int timeoutMs) override;

private:
    int fd_ = -1;
};
