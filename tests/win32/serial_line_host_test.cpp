// The Windows serial line (tools/bridge/win32_serial_line.*) on a COM port that Wine maps to a
// pseudo-terminal, with tests/bridge_dll/pty_echo on the other side answering each byte with
// its complement: the speeds of the board's builds open, every byte value passes both ways
// unchanged (no flow control, no character eaten or translated), a read on a silent line ends
// at its timeout, and an unplug fails the line until it is opened again.
// check_serial_line.sh starts the peer and names the port in C350LCD_TEST_COM.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "tools/bridge/win32_serial_line.hpp"

namespace {

std::string Port() {
    const char* port = std::getenv("C350LCD_TEST_COM");
    return port ? port : "";
}

// Reads until `count` bytes have come or a read gives nothing for 2 s.
std::vector<uint8_t> ReadCount(SerialLine& line, std::size_t count) {
    std::vector<uint8_t> got(count + 64);
    std::size_t have = 0;
    while (have < count) {
        const int n = line.Read(std::span(got).subspan(have), 2000);
        if (n <= 0) break;
        have += static_cast<std::size_t>(n);
    }
    got.resize(have);
    return got;
}

void ExpectEcho(SerialLine& line, const std::vector<uint8_t>& sent) {
    ASSERT_TRUE(line.Write(sent));
    const std::vector<uint8_t> got = ReadCount(line, sent.size());
    ASSERT_EQ(got.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) ASSERT_EQ(got[i], static_cast<uint8_t>(~sent[i])) << "byte " << i;
}

std::vector<uint8_t> EveryValue() {
    std::vector<uint8_t> bytes(256);
    for (int i = 0; i < 256; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<uint8_t>(i);
    return bytes;
}

TEST(Win32SerialLine, EveryByteValuePassesBothWaysAtTheBoardsSpeeds) {
    ASSERT_FALSE(Port().empty()) << "C350LCD_TEST_COM names the port";
    for (const uint32_t baud : {2000000u, 1000000u}) {
        SCOPED_TRACE(baud);
        Win32SerialLine line;
        std::string error;
        ASSERT_TRUE(line.Open(Port(), baud, error)) << error;
        ExpectEcho(line, EveryValue());
        std::vector<uint8_t> more(5000);  // more than one read's worth, in one write
        for (std::size_t i = 0; i < more.size(); ++i) more[i] = static_cast<uint8_t>(i * 7 + i / 256);
        ExpectEcho(line, more);
    }
}

// The bridge's writer reads with short timeouts between its writes: each read ends at its
// timeout (Wine honours it only on a synchronous handle), and no byte is lost between them.
TEST(Win32SerialLine, AReadOnASilentLineEndsAtItsTimeout) {
    Win32SerialLine line;
    std::string error;
    ASSERT_TRUE(line.Open(Port(), 2000000, error)) << error;
    for (const int timeoutMs : {0, 50, 300}) {
        SCOPED_TRACE(timeoutMs);
        uint8_t byte;
        const DWORD start = GetTickCount();
        EXPECT_EQ(line.Read({&byte, 1}, timeoutMs), 0);
        EXPECT_LT(GetTickCount() - start, 5000u);  // ended by the timeout, not by anything else
    }
    ExpectEcho(line, {0x11, 0x13, 0x0A, 0x0D, 0x00});  // XON, XOFF, line ends: passed as they are

    std::size_t sent = 0, echoed = 0;
    uint8_t in[512];
    for (int round = 0; round < 300; ++round) {
        const std::vector<uint8_t> out(10, static_cast<uint8_t>(round));
        ASSERT_TRUE(line.Write(out));
        sent += out.size();
        const int got = line.Read(in, round % 3);
        ASSERT_GE(got, 0);
        echoed += static_cast<std::size_t>(got);
    }
    for (int got; (got = line.Read(in, 1000)) > 0;) echoed += static_cast<std::size_t>(got);
    EXPECT_EQ(echoed, sent);
}

TEST(Win32SerialLine, AnUnplugFailsTheLineUntilItIsOpenedAgain) {
    Win32SerialLine line;
    std::string error;
    ASSERT_TRUE(line.Open(Port(), 2000000, error)) << error;
    ASSERT_TRUE(line.Write(std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));  // the peer unplugs
    uint8_t in[64];
    int got = 0;
    for (int tries = 0; tries < 50 && got >= 0; ++tries) got = line.Read(in, 100);
    EXPECT_EQ(got, -1) << "a read on the unplugged line";
    EXPECT_FALSE(line.Write(std::vector<uint8_t>{0x55}));
    line.Close();
    bool opened = false;
    for (int tries = 0; tries < 100 && !opened; ++tries) {
        opened = line.Open(Port(), 2000000, error);
        if (!opened) Sleep(50);
    }
    ASSERT_TRUE(opened) << error;
    ExpectEcho(line, EveryValue());
}

TEST(Win32SerialLine, APortThatIsNotThereSaysSo) {
    Win32SerialLine line;
    std::string error;
    EXPECT_FALSE(line.Open("COM42", 2000000, error));
    EXPECT_EQ(error.rfind("COM42: ", 0), 0u) << error;
    EXPECT_NE(error.find("(error "), std::string::npos) << error;
    uint8_t byte;
    EXPECT_EQ(line.Read({&byte, 1}, 10), -1);
    EXPECT_FALSE(line.Write(std::vector<uint8_t>{1}));
}

}  // namespace
