/*
 * Prepares each driver test with an emptied recorder, a link at 0x378 with no delay and no upper
 * lines, a 98 by 67 panel without contrast, and a picture pending. Its helpers read the recorder's
 * accesses in three ways: raw by port, counted by kind, or decoded from the panel's side.
 */
#include "tests/driver/driver_fixture.hpp"

#include "controller/controller.hpp"
#include "host_interface/driver_settings.hpp"
#include "link/link.hpp"

void DriverTest::SetUp() {
    recorder::Reset();
    UseLink(0x378, 0, 0x00);
    Panel = {.PanelWidth = 98, .PanelHeight = 67, .ContrastEnabled = false, .ContrastLevel = 0};
    PicturePending = true;
}

std::vector<std::string> DriverTest::Sent() { return Describe(Decoded().Items); }

// Decodes at the current port base, so a test that moved the link with UseLink is still decoded at
// the right registers.
LinkDecoding DriverTest::Decoded() {
    return DecodeLink(recorder::Accesses(), CurrentLinkSettings().PortBase);
}

std::vector<int> DriverTest::WritesTo(uint32_t port) {
    std::vector<int> values;
    for (const PortAccess& access : recorder::Accesses()) {
        if (access.Kind == AccessKind::Write && access.Port == port) values.push_back(access.Value);
    }
    return values;
}

std::size_t DriverTest::CountOf(AccessKind kind) {
    std::size_t count = 0;
    for (const PortAccess& access : recorder::Accesses()) count += access.Kind == kind;
    return count;
}

void DriverTest::UseLink(uint32_t portBase, int32_t ioDelay, uint8_t lineBits) {
    SetPortBase(portBase);
    SetIoDelay(ioDelay);
    SetLineBits(lineBits);
}

std::vector<std::string> Bytes(std::initializer_list<const char*> items) {
    return {items.begin(), items.end()};
}

void PrintTo(const PortAccess& access, std::ostream* out) {
    // Indexed by the AccessKind value; a kind outside the table prints "?" rather than reading
    // past it.
    static const char* const kinds[] = {"?", "write", "read", "wait", "mark"};
    const auto kind = static_cast<unsigned>(access.Kind);
    *out << (kind < 5 ? kinds[kind] : "?") << " 0x" << std::hex << access.Port;
    if (access.Kind == AccessKind::Write) *out << " <- 0x" << int(access.Value);
    if (access.Flags & AccessFaulted) *out << " (faulted)";
    *out << std::dec;
}
