// The PC parallel port as the driver uses it: the data register at the port's base address and
// the control register two above it; and a port that is only ever read, to pass time.
#pragma once
#include <cstdint>

namespace parallel_port {

constexpr uint32_t ControlRegisterOffset = 2;
constexpr uint32_t ControlRegister(uint32_t base) { return base + ControlRegisterOffset; }

// Reading this port does nothing but take one bus cycle: the link's delay reads pace the clock.
constexpr uint32_t DelayPort = 0x220;

}  // namespace parallel_port
