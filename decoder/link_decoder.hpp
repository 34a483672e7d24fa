// The panel's side of the wire: turns the port accesses of a session into what the SSD1770's
// serial interface receives (command and data bytes) and what else happened on the lines
// (plain register writes, waits), and names every protocol fault with its trace position.
//
// This is the one decoder of the wire. Like a logic analyzer's protocol decoder it passes each
// byte up with where it starts and ends in the trace and where each of its clock edges falls,
// so that nothing downstream (the controller model, the session, the timing diagram, the
// monitor's window) ever decodes the accesses again.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "trace/port_access.hpp"

enum class LinkKind : uint8_t {
    Command,          // a byte clocked in with the select line low
    Data,             // a byte clocked in with the select line high
    DataRegister,     // a data-register write that framed no byte (reset pulse, shut-down)
    ControlRegister,  // a control-register write outside a byte
    Wait,             // Value: milliseconds
    Mark,             // Value: the ordinal of the entry point the host called next
};

struct LinkItem {
    LinkKind Kind;
    uint32_t Value;
    std::size_t Position;  // the access that completed the item: for a byte, its eighth clock edge
    // A byte's first access: the data-register write that framed its first bit. Other items: Position.
    std::size_t Start = 0;
    std::array<std::size_t, 8> Edges{};  // a byte's clock edges, the one taking bit 7 first
    uint8_t Lines = 0;  // a byte's: the data-register value it was clocked in with

    bool IsByte() const { return Kind == LinkKind::Command || Kind == LinkKind::Data; }
    friend bool operator==(const LinkItem& a, const LinkItem& b) {
        return a.Kind == b.Kind && a.Value == b.Value;  // positions are for messages and views
    }
};

struct LinkFault {
    std::size_t Position;
    std::string What;
};

// Receives the decoder's output as it happens, in trace order.
class LinkSink {
public:
    virtual void Item(const LinkItem& item) = 0;
    virtual void Fault(const LinkFault& fault) = 0;

protected:
    ~LinkSink() = default;
};

// The wire as the panel's serial interface sees it, one access at a time. `portBase` is the data
// register's address; the control register is at portBase + 2. Accesses flagged AccessFaulted
// never reached the port and are skipped.
//
// The rules: the panel takes a bit when the clock completes (control bit 1 going from 1 to 0),
// with data = NOT control bit 0; after eight bits it has a byte, a command if the select line
// (data-register bit 0) is low then, data if high. While the reset line (data-register bit 1)
// is low it ignores the clock, and a reset makes it forget a half-received byte and every
// command before it.
class LinkDecoder {
public:
    LinkDecoder(uint32_t portBase, LinkSink& sink) : dataPort_(portBase), controlPort_(portBase + 2), sink_(sink) {}

    void Access(const PortAccess& access, std::size_t position);
    // The end of the trace, `end` accesses long.
    void Finish(std::size_t end);
    // The driver has gone quiet (a live reader, such as the bridge, knows it from the clock): a
    // data-register write still waiting for its byte's clocks is passed up now as a plain one.
    // Should clocks follow after all, they still make a byte with it, and it is not passed up
    // again; control writes behind it stay held until it is known what they were.
    void Idle();

private:
    void WriteData(uint8_t value, std::size_t position);
    void WriteControl(uint8_t value, std::size_t position);
    void CheckByteComplete(std::size_t position);
    void FlushUnusedFraming();
    void Emit(LinkKind kind, uint32_t value, std::size_t position);
    void Fault(std::size_t position, std::string what);

    const uint32_t dataPort_;
    const uint32_t controlPort_;
    LinkSink& sink_;
    uint8_t data_ = 0;
    uint8_t control_ = 0;
    bool framed_ = false;  // a data-register write is waiting for its byte's clocks
    bool framingShown_ = false;  // ... and Idle() has passed it up already
    std::size_t framingPosition_ = 0;
    int clocks_ = 0;  // clock edges since the last data-register write
    bool reportedReset_ = false;  // edges in reset reported since the last data-register write
    // The panel's shift register: its bits, their count, and where the byte being shifted began.
    uint8_t shift_ = 0;
    int bits_ = 0;
    std::size_t byteStart_ = 0;
    std::array<std::size_t, 8> edges_{};
    bool sawCommand_ = false;
    std::vector<LinkItem> held_;  // plain control writes held back while a framing may yet be one
};

struct LinkDecoding {
    std::vector<LinkItem> Items;
    std::vector<LinkFault> Faults;
};

// The whole trace at once.
LinkDecoding DecodeLink(std::span<const PortAccess> accesses, uint32_t portBase);

// "C 94", "D 07", "data-register 0C", "control-register 03", "wait 1", "mark 7".
std::string Describe(const LinkItem& item);
std::vector<std::string> Describe(std::span<const LinkItem> items);
