// The parallel port reached from Linux, one of two ways:
//   ppdev:  a device file (/dev/parport0), claimed at Open and released at Close. The data and
//           control registers are written with PPWDATA and PPWCONTROL; every read (the driver's
//           delay reads) is a status read, PPRSTATUS, since ppdev reaches no other port.
//   ioperm: direct port I/O (root only), to the data and control registers and, with delay
//           reads, port 0x220, exactly as on Windows.
// Every system call goes through linux_platform::Sys (system_calls.hpp).
#pragma once
#include <cstdint>
#include <string>

#include "platform/linux/port_linux.hpp"

namespace linux_platform {

class LinuxParallelPort {
public:
    // Opens the port that `target` names (Ppdev or Ioperm; any other mode opens nothing). Returns
    // an error message for the user, empty when the port is ready; on failure nothing is left open.
    std::string Open(const PortTarget& target);
    // Releases the port. Safe to call when closed.
    void Close();

    // Each returns a message for the user when the access failed, empty when it was made.
    std::string Write(uint32_t port, uint8_t value);
    std::string Read(uint32_t port);

private:
    std::string OpenDevice();
    std::string GetPortAccess();
    std::string Ppdev(unsigned long request, uint8_t value, const char* what);
    bool Reachable(uint32_t port) const;

    PortTarget target_;
    bool open_ = false;
    int deviceFd_ = -1;
};

}  // namespace linux_platform
