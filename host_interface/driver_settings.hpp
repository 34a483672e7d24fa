// The settings the host hands over in LCD_SetIOPropertys.
#pragma once
#include "controller/controller.hpp"
#include "link/link.hpp"

// The panel half, read by power-up and the frame transfer. The link half lives in the link.
extern PanelSettings Panel;

// Both halves as they stand (for tests and the fuzzer; the driver reads each half directly).
struct DriverSettings {
    LinkSettings Link;
    PanelSettings Panel;
};
DriverSettings CurrentDriverSettings();

// What the host is told when the port text address is null.
inline constexpr char NullPortTextMessage[] = "the port address text is missing (null address)";
