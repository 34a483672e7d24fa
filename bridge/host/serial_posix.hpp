// The serial line on Linux (its speeds above 230400, B500000 to B4000000, are Linux's own, not
// POSIX's): the tty raw, 8N1 at the board's speed, non-blocking, waited on with poll, and held
// by this process alone as far as the kernel allows. TIOCEXCL makes every later open of the
// tty fail (EBUSY) while we hold it, whatever the program, except one run as root (with
// CAP_SYS_ADMIN). It does nothing to a program that opened the tty before us (a forgotten
// `cat` or `screen`, which would read the board's answers away): of those, flock refuses us
// only the ones that hold a lock of their own (another bridge, minicom, ModemManager's).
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
