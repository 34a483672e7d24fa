// A fresh driver for every test, as if the library had just been loaded, over the recording
// platform; and the recorded accesses seen from the panel's side of the wire.
#pragma once
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "decoder/link_decoder.hpp"
#include "platform/native/recorder.hpp"

class DriverTest : public ::testing::Test {
protected:
    void SetUp() override;

    // Everything sent so far, decoded: "C 94", "D 07", "wait 1", "data-register 0C", ...
    static std::vector<std::string> Sent();
    static LinkDecoding Decoded();
    // The values written to one port, in order.
    static std::vector<int> WritesTo(uint32_t port);
    static std::size_t CountOf(AccessKind kind);

    // Sets the link to a port base and delay, and the upper lines, without sending anything.
    static void UseLink(uint32_t portBase, int32_t ioDelay, uint8_t lineBits);
};

// gtest prints accesses as "write 0x37A <- 0x02", "read 0x220 (faulted)".
void PrintTo(const PortAccess& access, std::ostream* out);

// Expected sequences are written like "C 81", "D 3F", "D 05".
std::vector<std::string> Bytes(std::initializer_list<const char*> items);
