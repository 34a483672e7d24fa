// The panel's side of the wire: turns the port accesses of a session into what the SSD1770's
// serial interface receives (command and data bytes) and what else happened on the lines
// (plain register writes, waits), and names every protocol fault with its trace position.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tools/trace/port_access.hpp"

enum class WireKind : uint8_t {
    Command,          // a byte clocked in with the select line low
    Data,             // a byte clocked in with the select line high
    DataRegister,     // a data-register write that framed no byte (reset pulse, shut-down)
    ControlRegister,  // a control-register write outside a byte
    Wait,             // Value: milliseconds
    Mark,             // Value: the ordinal of the entry point the host called next
};

struct WireItem {
    WireKind Kind;
    uint32_t Value;
    std::size_t Position;  // index of the access that completed the item

    friend bool operator==(const WireItem& a, const WireItem& b) {
        return a.Kind == b.Kind && a.Value == b.Value;  // positions are for messages only
    }
};

struct WireFault {
    std::size_t Position;
    std::string What;
};

struct WireDecoding {
    std::vector<WireItem> Items;
    std::vector<WireFault> Faults;
};

// `portBase` is the data register's address; the control register is at portBase + 2.
// Accesses flagged AccessFaulted never reached the port and are skipped.
WireDecoding DecodeWire(std::span<const PortAccess> accesses, uint32_t portBase);

// "C 94", "D 07", "data-register 0C", "control-register 03", "wait 1", "mark 7".
std::string Describe(const WireItem& item);
std::vector<std::string> Describe(std::span<const WireItem> items);
