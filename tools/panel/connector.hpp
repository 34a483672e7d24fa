// The parallel port's connector as the panel is wired to it: which register bit drives which
// pin, and which of them the port inverts on the way out. The timing diagram and the VCD file
// both draw their lines from this one table.
#pragma once
#include <array>
#include <cstdint>

enum class PortRegister : uint8_t { Data, Control };  // the base address, and base + 2

struct ConnectorPin {
    int Pin;               // on the DB-25
    PortRegister Register;
    int Bit;
    bool Inverted;         // the port inverts control bits 0 and 1 at the connector
    const char* Wire;      // the wire's name in a VCD file
};

// Pins 1 and 14 carry the serial data and clock; pin 2 selects command (low) or data (high);
// pin 3 is the reset line, active low. Pins 4-9 are the data register's other bits.
inline constexpr std::array<ConnectorPin, 10> ConnectorPins{{
    {1, PortRegister::Control, 0, true, "data"},
    {14, PortRegister::Control, 1, true, "clock"},
    {2, PortRegister::Data, 0, false, "cd"},
    {3, PortRegister::Data, 1, false, "reset"},
    {4, PortRegister::Data, 2, false, "d2"},
    {5, PortRegister::Data, 3, false, "d3"},
    {6, PortRegister::Data, 4, false, "d4"},
    {7, PortRegister::Data, 5, false, "d5"},
    {8, PortRegister::Data, 6, false, "d6"},
    {9, PortRegister::Data, 7, false, "d7"},
}};

// The pin's level (true: high) when its register holds `value`.
constexpr bool PinLevel(const ConnectorPin& pin, uint8_t value) { return (((value >> pin.Bit) & 1) != 0) != pin.Inverted; }
