// Where a session's parallel port is, found from the accesses themselves: the virtual panel
// without --port and the monitor's window both read the wire at the port this names, so that
// a trace recorded at 0x278 or at a PCI card's D010 reads as cleanly as one at 0x378.
//
// The rule: the first write that reached a port names it. Its data register is the write's
// address rounded down to a multiple of 4, as every parallel port's base is (0x278, 0x378,
// 0x3BC, a card's D010); the driver's first write of a session goes to the data or the control
// register, and its only reads are of port 0x220, so reads name nothing.
#pragma once
#include <cstdint>
#include <optional>
#include <span>

#include "trace/port_access.hpp"

// The data register's address whose port `port` belongs to.
constexpr uint32_t PortBaseOf(uint32_t port) { return port & ~uint32_t{3}; }

class PortFinder {
public:
    // Returns the base once it is known, from this access or an earlier one.
    std::optional<uint32_t> Access(const PortAccess& access) {
        if (!base_ && access.Kind == AccessKind::Write && !(access.Flags & AccessFaulted)) {
            base_ = PortBaseOf(access.Port);
        }
        return base_;
    }
    std::optional<uint32_t> Base() const { return base_; }

private:
    std::optional<uint32_t> base_;
};

// The whole trace at once: nothing when no write reached a port.
std::optional<uint32_t> FindPortBase(std::span<const PortAccess> accesses);
