// The bridge firmware, the real ELF, in the simulator: frames in through its UART, its pins read
// back through the pin adapter and judged by the link decoder, as a parallel port's trace is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/protocol.hpp"
#include "decoder/link_decoder.hpp"
#include "tools/simboard/board.hpp"
#include "tools/simboard/host_stub.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

void ExpectTheLineKeptUp(const Board& board) {
    const Board::LineFigures& line = board.Line();
    EXPECT_EQ(line.Lost, 0u) << "bytes lost on the line";
    EXPECT_LE(line.LongestGap, 2 * board.ByteCycles())
        << "a byte waited that long unread, at pc " << std::hex << line.LongestGapPc << " (the read before at "
        << line.LongestGapFromPc << ")";
}
constexpr uint64_t Ms = 16000;  // cycles at 16 MHz
constexpr char Line16[] = "C350BRIDGE version=2 cpu=16000000 baud=2000000 window=4 clock=8000000 rejected=0 overruns=0 after=";

Reply Ack(uint8_t seq) { return {Reply::Ack, seq, {}}; }
Reply Nak(uint8_t seq) { return {Reply::Nak, seq, {}}; }
Reply Line(const std::string& after) { return {Reply::Line, 0, Line16 + after}; }

// A payload that clocks out `bytes` as commands (select low) or data (select high).
Bytes ClockOut(bool data, const Bytes& bytes) {
    Bytes payload = {bridge::OpDataRegister, static_cast<uint8_t>(data ? 0x0F : 0x0E), bridge::OpClockOut,
                     static_cast<uint8_t>(bytes.size())};
    payload.insert(payload.end(), bytes.begin(), bytes.end());
    return payload;
}
// What the decoder should find for them.
std::vector<std::string> Expect(bool data, const Bytes& bytes) {
    std::vector<std::string> out;
    for (uint8_t b : bytes) {
        char text[8];
        std::snprintf(text, sizeof text, "%c %02X", data ? 'D' : 'C', b);
        out.push_back(text);
    }
    return out;
}

class Firmware : public ::testing::Test {
protected:
    void SetUp() override { Start(C350_FIRMWARE_ELF); }
    // At the line's full rate, whatever the test sent: no byte lost, and the receiver read again
    // within two byte times while a byte waited.
    void TearDown() override {
        if (board) ExpectTheLineKeptUp(*board);
    }

    void Start(const std::string& elf) {
        std::string error;
        board = Board::Load(elf, 16000000, error);
        ASSERT_TRUE(board) << error;
        host = std::make_unique<HostStub>(*board);
        startup = host->Await(1, 20 * Ms);
    }
    void Hello(uint8_t seq = 0) { ASSERT_TRUE(host->Hello(seq)); }

    LinkDecoding Decoded() {
        board->Pins.Flush();
        return DecodeLink(board->Pins.Accesses, PinAdapter::PortBase);
    }
    // The command and data bytes on the pins, in order.
    std::vector<std::string> PinBytes() {
        std::vector<std::string> out;
        for (const LinkItem& item : Decoded().Items) {
            if (item.IsByte()) out.push_back(Describe(item));
        }
        return out;
    }
    // Every fault, the decoder's and the adapter's.
    std::vector<std::string> Faults() {
        std::vector<std::string> out = board->Pins.Faults;
        for (const LinkFault& fault : Decoded().Faults) {
            // Data before any command is the panel protocol's concern, not the board's.
            if (fault.What.find("no command before it") == std::string::npos) out.push_back(fault.What);
        }
        return out;
    }

    std::unique_ptr<Board> board;
    std::unique_ptr<HostStub> host;
    std::vector<Reply> startup;
};

TEST_F(Firmware, AnnouncesItselfAfterResetAndAnswersAHelloWhateverItsSeq) {
    EXPECT_EQ(startup, std::vector<Reply>{Line("reset")});
    host->SendFrame(0x9C, {bridge::OpHello});
    EXPECT_EQ(host->Await(1, 20 * Ms), std::vector<Reply>{Line("hello")});
    host->SendFrame(0x9D, ClockOut(false, {0x2A}));
    EXPECT_EQ(host->Await(1, 20 * Ms), std::vector<Reply>{Ack(0x9D)});
    EXPECT_EQ(PinBytes(), Expect(false, {0x2A}));
}

// Every build of protocol.hpp's list (the 16 and 8 MHz boards at their fast speeds, and both at
// 500,000 baud for the CP2102): it says its clock and speed, takes a frame at that speed (the
// bed's line runs at the speed the UART is set to) and clocks it out exactly.
TEST(FirmwareBuilds, EachSaysItsClockAndSpeedAndClocksOutExactly) {
    for (const bridge::BoardBuild& build : bridge::Builds) {
        SCOPED_TRACE(build.Name);
        std::string error;
        std::unique_ptr<Board> board = Board::Load(std::string(C350_FIRMWARE_DIR "/") + build.Name + ".elf", build.Cpu, error);
        ASSERT_TRUE(board) << error;
        HostStub host(*board);
        const uint64_t ms = build.Cpu / 1000;
        EXPECT_EQ(host.Await(1, 20 * ms),
                  (std::vector<Reply>{{Reply::Line, 0,
                                       "C350BRIDGE version=2 cpu=" + std::to_string(build.Cpu) + " baud=" +
                                           std::to_string(build.Baud) + " window=4 clock=" + std::to_string(build.Cpu / 2) +
                                           " rejected=0 overruns=0 after=reset"}}));
        EXPECT_EQ(board->ByteCycles() * build.Baud, uint64_t{build.Cpu} * 10) << "the UART's speed is exact";
        ASSERT_TRUE(host.Hello(0));
        host.SendFrame(1, ClockOut(true, {0x00, 0xFF, 0x5A}));
        EXPECT_EQ(host.Await(1, 20 * ms), std::vector<Reply>{Ack(1)});
        board->Pins.Flush();
        std::vector<std::string> bytes;
        for (const LinkItem& item : DecodeLink(board->Pins.Accesses, PinAdapter::PortBase).Items) {
            if (item.IsByte()) bytes.push_back(Describe(item));
        }
        EXPECT_EQ(bytes, Expect(true, {0x00, 0xFF, 0x5A}));
        ExpectTheLineKeptUp(*board);
    }
}

// Op 02: the four pins' levels for each data-register value, read back as the value they stand
// for (PB0 bit 0, PB1 bit 1, PB2 bits 2-3, PD7 bits 4-7).
TEST_F(Firmware, DataRegisterValuesSetTheFourPins) {
    struct Case {
        uint8_t written, onPins;
    } cases[] = {{0x00, 0x00}, {0x01, 0x01}, {0x02, 0x02}, {0x04, 0x0C}, {0x08, 0x0C}, {0x0C, 0x0C},
                 {0x0E, 0x0E}, {0x0F, 0x0F}, {0x10, 0xF0}, {0x80, 0xF0}, {0xF0, 0xF0}, {0xFE, 0xFE},
                 {0xFF, 0xFF}, {0x03, 0x03}};
    Hello();
    uint8_t seq = 1;
    for (const Case& c : cases) {
        host->SendFrame(seq, {bridge::OpDataRegister, c.written});
        ASSERT_EQ(host->Await(1, 20 * Ms), std::vector<Reply>{Ack(seq)});
        board->Pins.Flush();
        ASSERT_FALSE(board->Pins.Accesses.empty());
        const PortAccess& last = board->Pins.Accesses.back();
        EXPECT_EQ(last.Port, PinAdapter::PortBase) << "value " << int(c.written);
        // A value that changes no pin leaves no write: then the previous one stands.
        EXPECT_EQ(last.Value, c.onPins) << "value " << int(c.written);
        ++seq;
    }
    EXPECT_TRUE(Faults().empty());
}

// Op 01: every byte as sent, commands and data by the select line, and no clock edge more.
TEST_F(Firmware, ClockOutGivesExactlyTheBytesSent) {
    Hello();
    Bytes longRun(bridge::MaxBytesPerOp);
    for (std::size_t i = 0; i < longRun.size(); ++i) longRun[i] = static_cast<uint8_t>(i * 37 + 5);
    struct Case {
        bool data;
        Bytes bytes;
    } cases[] = {{false, {0xA5}}, {true, {0x00, 0xFF, 0x01, 0x80}}, {false, {0x15, 0x75}}, {true, {0x42}}, {true, longRun}};
    std::vector<std::string> expected;
    uint8_t seq = 1;
    for (const Case& c : cases) {
        // The longest op fills a payload alone, with the select line left as the last frame set it.
        Bytes payload = ClockOut(c.data, c.bytes);
        if (c.bytes.size() == bridge::MaxBytesPerOp) payload.erase(payload.begin(), payload.begin() + 2);
        ASSERT_LE(payload.size(), bridge::MaxPayload);
        host->SendFrame(seq, payload);
        ASSERT_EQ(host->Await(1, 40 * Ms), std::vector<Reply>{Ack(seq)});
        const std::vector<std::string> more = Expect(c.data, c.bytes);
        expected.insert(expected.end(), more.begin(), more.end());
        ++seq;
    }
    EXPECT_EQ(PinBytes(), expected);
    EXPECT_EQ(Faults(), std::vector<std::string>{});
}

// Op 03 between bytes, as the shut-down makes it (clock and data low at the connector), then a
// new session: the first byte after it must start from the low clock, with no edge of its own.
TEST_F(Firmware, PlainControlWriteAndTheByteAfterIt) {
    Hello();
    Bytes payload = ClockOut(false, {0xAE});
    for (uint8_t b : Bytes{bridge::OpControlRegister, 0x03, bridge::OpDataRegister, 0x00, bridge::OpDataRegister, 0x0E})
        payload.push_back(b);
    const Bytes after = ClockOut(false, {0x94, 0x01});
    payload.insert(payload.end(), after.begin(), after.end());
    host->SendFrame(1, payload);
    ASSERT_EQ(host->Await(1, 20 * Ms), std::vector<Reply>{Ack(1)});
    EXPECT_EQ(PinBytes(), (std::vector<std::string>{"C AE", "C 94", "C 01"}));
    EXPECT_EQ(Faults(), std::vector<std::string>{});
    bool sawControl3 = false;
    for (const LinkItem& item : Decoded().Items) sawControl3 |= item.Kind == LinkKind::ControlRegister && item.Value == 3;
    EXPECT_TRUE(sawControl3);
}

// Bad input on the line: the next valid frame runs exactly, and only it.
TEST_F(Firmware, ResynchronisesAfterGarbageBadChecksAndCutOffFrames) {
    const Bytes good = HostStub::Frame(1, ClockOut(true, {0x11, 0x22, 0x33}));
    Bytes badCheck = good;
    badCheck.back() ^= 0x40;
    Bytes longFrame = HostStub::Frame(1, ClockOut(true, Bytes(200, 0x77)));
    const Bytes cutOff(longFrame.begin(), longFrame.begin() + 60);
    const Bytes garbage = {0x00, 0xA5, 0xA5, 0x01, 0xFF, 0xA5, 0x03, 0x10, 0x99, 0xA5};
    struct Case {
        const char* name;
        std::vector<Bytes> before;
        uint64_t quiet;  // cycles of silence before the good frame
    } cases[] = {
        {"garbage before", {garbage}, 0},
        {"a failed check", {badCheck}, 0},
        {"a frame cut off, then more bytes", {cutOff}, 0},
        {"a frame cut off, then silence", {cutOff}, 30 * Ms},
        {"garbage and a cut-off frame", {garbage, cutOff, garbage}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(C350_FIRMWARE_ELF);
        Hello();
        for (const Bytes& bytes : c.before) host->Send(bytes);
        if (c.quiet) board->Run(c.quiet);
        host->Send(good);
        std::vector<Reply> replies = host->Await(1, 60 * Ms);
        EXPECT_EQ(replies, std::vector<Reply>{Ack(1)});
        EXPECT_EQ(PinBytes(), Expect(true, {0x11, 0x22, 0x33}));
        EXPECT_EQ(Faults(), std::vector<std::string>{});
    }
}

TEST_F(Firmware, GarbageBetweenFramesCostsNoFrame) {
    Hello();
    host->SendFrame(1, ClockOut(false, {0x01}));
    host->Send({0xA5, 0x02, 0x05, 0x01, 0xA5});
    host->SendFrame(2, ClockOut(true, {0x02}));
    EXPECT_EQ(host->Await(2, 60 * Ms), (std::vector<Reply>{Ack(1), Ack(2)}));
    EXPECT_EQ(PinBytes(), (std::vector<std::string>{"C 01", "D 02"}));
}

// Sequence numbers: out of order is refused with the seq expected; a repeat is acknowledged
// again without running; after either, the expected frame runs.
TEST_F(Firmware, OutOfOrderAndRepeatedFrames) {
    Hello(0x40);
    struct Step {
        uint8_t seq;
        uint8_t byte;
        Reply reply;
        bool runs;
    } steps[] = {
        {0x41, 0x01, Ack(0x41), true},  {0x43, 0x02, Nak(0x42), false}, {0x42, 0x03, Ack(0x42), true},
        {0x42, 0x04, Ack(0x42), false}, {0x41, 0x05, Ack(0x42), false}, {0x43, 0x06, Ack(0x43), true},
        {0xC4, 0x07, Ack(0x43), false},  // 128 behind: still a repeat
        {0xC3, 0x08, Nak(0x44), false},  // 129 behind, that is 127 ahead: out of order
    };
    std::vector<std::string> expected;
    for (const Step& step : steps) {
        host->SendFrame(step.seq, ClockOut(true, {step.byte}));
        EXPECT_EQ(host->Await(1, 20 * Ms), std::vector<Reply>{step.reply}) << "seq " << int(step.seq);
        if (step.runs) expected.push_back(Expect(true, {step.byte})[0]);
    }
    EXPECT_EQ(PinBytes(), expected);
}

// A reset of the board: it announces itself and runs nothing until a hello.
TEST_F(Firmware, AfterAResetNothingRunsUntilAHello) {
    Hello();
    host->SendFrame(1, ClockOut(false, {0x01}));
    ASSERT_EQ(host->Await(1, 20 * Ms), std::vector<Reply>{Ack(1)});
    board->Reset();
    EXPECT_EQ(host->Await(1, 20 * Ms), std::vector<Reply>{Line("reset")});
    host->SendFrame(2, ClockOut(false, {0x02}));
    EXPECT_EQ(host->Await(1, 20 * Ms), std::vector<Reply>{Line("reset")});
    Hello(7);
    host->SendFrame(8, ClockOut(false, {0x03}));
    EXPECT_EQ(host->Await(1, 20 * Ms), std::vector<Reply>{Ack(8)});
    EXPECT_EQ(PinBytes(), (std::vector<std::string>{"C 01", "C 03"}));
    EXPECT_EQ(Faults(), std::vector<std::string>{});
}

// A 100 ms wait while the host keeps its window full of the largest frames: all of them fit the
// board's buffer, nothing is lost, and the wait is on the pins at its length.
TEST_F(Firmware, WaitWithTheWindowFullLosesNothing) {
    Hello();
    std::vector<Bytes> payloads;
    payloads.push_back({bridge::OpDataRegister, 0x0E, bridge::OpClockOut, 1, 0xB0, bridge::OpWait, 0xE8, 0x03});
    std::vector<std::string> expected = {"C B0"};
    for (int f = 0; f < 5; ++f) {
        Bytes bytes(bridge::MaxBytesPerOp - 2);  // with its 02 0F and 01 n, the payload is 255
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(f * 50 + i);
        payloads.push_back(ClockOut(true, bytes));
        ASSERT_EQ(payloads.back().size(), bridge::MaxPayload);
        const std::vector<std::string> more = Expect(true, bytes);
        expected.insert(expected.end(), more.begin(), more.end());
    }
    // The whole window at once; then each acknowledgement lets one more go.
    std::size_t sent = 0, acked = 0;
    for (; sent < bridge::Window; ++sent) host->SendFrame(static_cast<uint8_t>(sent + 1), payloads[sent]);
    while (acked < payloads.size()) {
        const std::vector<Reply> replies = host->Await(1, 200 * Ms);
        ASSERT_FALSE(replies.empty());
        for (const Reply& reply : replies) {
            ASSERT_EQ(reply, Ack(static_cast<uint8_t>(acked + 1)));
            ++acked;
            if (sent < payloads.size()) {
                host->SendFrame(static_cast<uint8_t>(sent + 1), payloads[sent]);
                ++sent;
            }
        }
    }
    EXPECT_EQ(PinBytes(), expected);
    EXPECT_EQ(Faults(), std::vector<std::string>{});

    // The wait: from the end of the last byte before it to the first write after it.
    const LinkDecoding decoding = Decoded();
    ASSERT_GE(decoding.Items.size(), 3u);
    std::size_t firstByte = 0, secondByte = 0;
    int bytes = 0;
    for (const LinkItem& item : decoding.Items) {
        if (!item.IsByte()) continue;
        if (bytes == 0) firstByte = item.Position;
        if (bytes == 1) secondByte = item.Start;
        if (++bytes == 2) break;
    }
    const uint64_t gap = board->Pins.Cycles[secondByte] - board->Pins.Cycles[firstByte];
    EXPECT_GE(gap, 100 * Ms);
    EXPECT_LT(gap, 100 * Ms + Ms / 5);  // within 0.2 ms
}

// A host that ignores the window while a frame waits: the ring fills, and what finds it full is
// dropped as it comes, never left to overrun the receiver; the frames that fitted run, the one
// cut and those after it are refused until they come again, and then run in order.
TEST_F(Firmware, BeyondTheWindowTheRingDropsWithoutOverrunning) {
    Hello();
    std::vector<Bytes> payloads = {{bridge::OpWait, 0xE8, 0x03}};  // 100 ms
    std::vector<std::string> expected;
    for (int f = 0; f < 6; ++f) {
        Bytes bytes(bridge::MaxBytesPerOp - 2);
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(f * 40 + i);
        payloads.push_back(ClockOut(true, bytes));
        const std::vector<std::string> more = Expect(true, bytes);
        expected.insert(expected.end(), more.begin(), more.end());
    }
    for (std::size_t f = 0; f < payloads.size(); ++f) host->SendFrame(static_cast<uint8_t>(f + 1), payloads[f]);
    // 1 280 bytes of ring: the wait's frame and four full ones fit, the fifth is cut.
    ASSERT_EQ(host->Await(7, 150 * Ms), (std::vector<Reply>{Ack(1), Ack(2), Ack(3), Ack(4), Ack(5)}));
    for (std::size_t f = 5; f < payloads.size(); ++f) host->SendFrame(static_cast<uint8_t>(f + 1), payloads[f]);
    EXPECT_EQ(host->Await(2, 20 * Ms), (std::vector<Reply>{Ack(6), Ack(7)}));
    EXPECT_EQ(PinBytes(), expected);
}

// A wait counts the time the lines have already been quiet, however long.
TEST_F(Firmware, WaitCountsTheQuietBeforeIt) {
    Hello();
    host->SendFrame(1, ClockOut(false, {0x01}));
    ASSERT_EQ(host->Await(1, 20 * Ms), std::vector<Reply>{Ack(1)});
    // 600 ms asleep: the timer goes round twice (every 262 ms), and a wait of 400 ms is already
    // over only if both were counted.
    board->Run(600 * Ms);
    const uint64_t sentAt = board->Cycle();
    host->SendFrame(2, {bridge::OpWait, 0xA0, 0x0F, bridge::OpClockOut, 1, 0x02});
    ASSERT_EQ(host->Await(1, 500 * Ms), std::vector<Reply>{Ack(2)});
    EXPECT_LT(board->Cycle() - sentAt, Ms);
    EXPECT_EQ(PinBytes(), (std::vector<std::string>{"C 01", "C 02"}));
}

// A bad op ends the frame's execution there, and the line counts it.
TEST_F(Firmware, ABadOpStopsTheFrameAndIsCounted) {
    Hello();
    host->SendFrame(1, {bridge::OpDataRegister, 0x0E, bridge::OpClockOut, 1, 0x01, 0x99, bridge::OpClockOut, 1, 0x02});
    EXPECT_EQ(host->Await(1, 20 * Ms), std::vector<Reply>{Ack(1)});
    host->SendFrame(2, {bridge::OpClockOut, 5, 0x03});  // runs past the payload's end
    EXPECT_EQ(host->Await(1, 20 * Ms), std::vector<Reply>{Ack(2)});
    host->SendFrame(3, {bridge::OpHello});
    const std::vector<Reply> line = host->Await(1, 20 * Ms);
    ASSERT_EQ(line.size(), 1u);
    EXPECT_NE(line[0].Text.find(" rejected=2 "), std::string::npos) << line[0].Text;
    EXPECT_EQ(PinBytes(), std::vector<std::string>{"C 01"});
}

}  // namespace

namespace {

// Sends the payloads as frames 1, 2, ... with the board's window kept full, as a host does, and
// returns the replies (an acknowledgement for each, when all is well).
std::vector<Reply> SendWindowed(HostStub& host, const std::vector<Bytes>& payloads, uint64_t maxCycles) {
    std::vector<Reply> all;
    std::size_t sent = 0, acked = 0;
    while (acked < payloads.size()) {
        for (; sent < payloads.size() && sent - acked < bridge::Window; ++sent) {
            host.SendFrame(static_cast<uint8_t>(sent + 1), payloads[sent]);
        }
        const std::vector<Reply> replies = host.Await(1, maxCycles);
        if (replies.empty()) break;
        for (const Reply& reply : replies) {
            all.push_back(reply);
            if (reply.Kind != Reply::Ack) return all;
            acked = reply.Seq;
        }
    }
    return all;
}

// What a host sends most, back to back at the line's full rate: the receiver must keep up on
// every path (single-byte clock-outs and register ops, which do not stream, and the frame's
// edges), and every byte must reach the pins.
TEST_F(Firmware, StreamsOfEveryShapeLoseNothingAtTheFullRate) {
    Bytes commands;  // 25 commands of one parameter each, as the power-up sends them
    std::vector<std::string> commandBytes;
    for (int i = 0; i < 25 && commands.size() + 10 <= bridge::MaxPayload; ++i) {
        const uint8_t command = static_cast<uint8_t>(0x20 + i), parameter = static_cast<uint8_t>(i * 9);
        for (uint8_t b : Bytes{bridge::OpDataRegister, 0x0E, bridge::OpClockOut, 1, command, bridge::OpDataRegister,
                               0x0F, bridge::OpClockOut, 1, parameter})
            commands.push_back(b);
        commandBytes.push_back(Expect(false, {command})[0]);
        commandBytes.push_back(Expect(true, {parameter})[0]);
    }
    // A picture update's window: mode, column and row windows with their 1 ms waits, memory write.
    const Bytes window = {bridge::OpDataRegister, 0x0E, bridge::OpClockOut, 1, 0xA6, bridge::OpClockOut, 1, 0x15,
                          bridge::OpDataRegister, 0x0F, bridge::OpClockOut, 2, 0x03, 0x64, bridge::OpWait, 10, 0,
                          bridge::OpDataRegister, 0x0E, bridge::OpClockOut, 1, 0x75, bridge::OpDataRegister, 0x0F,
                          bridge::OpClockOut, 2, 0x00, 0x42, bridge::OpWait, 10, 0, bridge::OpDataRegister, 0x0E,
                          bridge::OpClockOut, 1, 0x5C, bridge::OpDataRegister, 0x0F};
    const std::vector<std::string> windowBytes = {"C A6", "C 15", "D 03", "D 64", "C 75", "D 00", "D 42", "C 5C"};
    Bytes pixels(bridge::MaxBytesPerOp);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 13 + 1);
    Bytes pixelPayload = {bridge::OpClockOut, bridge::MaxBytesPerOp};
    pixelPayload.insert(pixelPayload.end(), pixels.begin(), pixels.end());
    const Bytes control = {bridge::OpControlRegister, 0x03, bridge::OpDataRegister, 0x00, bridge::OpDataRegister, 0x0E,
                           bridge::OpClockOut, 1, 0xAE};

    Hello();
    const std::vector<Bytes> payloads = {commands, window, pixelPayload, pixelPayload, pixelPayload, commands, control};
    const std::vector<Reply> replies = SendWindowed(*host, payloads, 100 * Ms);
    std::vector<Reply> expectedReplies;
    for (std::size_t i = 0; i < payloads.size(); ++i) expectedReplies.push_back(Ack(static_cast<uint8_t>(i + 1)));
    EXPECT_EQ(replies, expectedReplies);

    std::vector<std::string> expected = commandBytes;
    expected.insert(expected.end(), windowBytes.begin(), windowBytes.end());
    for (int i = 0; i < 3; ++i) {
        const std::vector<std::string> more = Expect(true, pixels);
        expected.insert(expected.end(), more.begin(), more.end());
    }
    expected.insert(expected.end(), commandBytes.begin(), commandBytes.end());
    expected.push_back("C AE");
    EXPECT_EQ(PinBytes(), expected);
    EXPECT_EQ(Faults(), std::vector<std::string>{});
}

// The bed can run the line faster than any chip would; then the receiver overruns, the bed
// counts the bytes lost, and the board counts the overrun flags and says so: this is how a lost
// byte shows.
TEST_F(Firmware, AnOverrunIsSeenByTheBedAndCountedByTheBoard) {
    Hello();
    board->SetLinePace(20);  // a byte every 20 cycles: four times the line's rate
    for (uint8_t seq = 1; seq <= 3; ++seq) {
        Bytes payload = {bridge::OpClockOut, 200};
        payload.resize(202, 0x55);
        host->SendFrame(seq, payload);
    }
    board->Run(20 * Ms);
    host->Await(8, 20 * Ms);  // whatever it answered to the spoiled frames
    board->SetLinePace(0);
    const Board::LineFigures line = board->Line();
    EXPECT_GT(line.Lost, 0u);
    EXPECT_GT(line.OverrunFlags, 0u);
    host->SendFrame(0x70, {bridge::OpHello});
    const std::vector<Reply> answer = host->Await(1, 20 * Ms);
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_NE(answer[0].Text.find(" overruns=" + std::to_string(line.OverrunFlags) + " "), std::string::npos)
        << answer[0].Text;
    host->SendFrame(0x73, ClockOut(false, {0x01}));  // out of order: the refusal carries the count too
    EXPECT_EQ(host->Await(1, 20 * Ms), (std::vector<Reply>{{Reply::Nak, 0x71, {}, static_cast<uint16_t>(line.OverrunFlags)}}));
    board.reset();  // the losses were the point here
}

// The panel's clock, as the hello asks for it: the fastest the board makes at or below it,
// said in its line, and each byte on the pins no shorter than eight periods of it.
TEST_F(Firmware, TheHelloSetsThePanelsClock) {
    struct Case {
        Bytes hello;
        uint32_t hz;
    } cases[] = {{{bridge::OpHello}, 8000000},       {{bridge::OpHello, 8}, 8000000}, {{bridge::OpHello, 4}, 4000000},
                 {{bridge::OpHello, 2}, 2000000},    {{bridge::OpHello, 1}, 1000000}, {{bridge::OpHello, 3}, 2000000},
                 {{bridge::OpHello, 0}, 8000000},    {{bridge::OpHello, 200}, 8000000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hello.size() > 1 ? int(c.hello[1]) : -1);
        Start(C350_FIRMWARE_ELF);
        host->SendFrame(0, c.hello);
        const std::vector<Reply> line = host->Await(1, 20 * Ms);
        ASSERT_EQ(line.size(), 1u);
        EXPECT_NE(line[0].Text.find(" clock=" + std::to_string(c.hz) + " "), std::string::npos) << line[0].Text;
        host->SendFrame(1, ClockOut(true, {0x12, 0x34, 0x56}));
        ASSERT_EQ(host->Await(1, 20 * Ms), std::vector<Reply>{Ack(1)});
        EXPECT_EQ(PinBytes(), Expect(true, {0x12, 0x34, 0x56}));
        std::vector<uint64_t> starts;
        for (const LinkItem& item : Decoded().Items) {
            if (item.IsByte()) starts.push_back(board->Pins.Cycles[item.Start]);
        }
        ASSERT_EQ(starts.size(), 3u);
        EXPECT_GE(starts[2] - starts[1], 8 * 16000000ull / c.hz);
        EXPECT_GE(starts[1] - starts[0], 8 * 16000000ull / c.hz);
    }
}

}  // namespace

namespace {

// The bytes on a board's pins, each with the cycle its first clock edge came.
struct PinByte {
    std::string Text;
    uint64_t Cycle;
};
std::vector<PinByte> PinBytesWithTimes(Board& board) {
    board.Pins.Flush();
    std::vector<PinByte> out;
    for (const LinkItem& item : DecodeLink(board.Pins.Accesses, PinAdapter::PortBase).Items) {
        if (item.IsByte()) out.push_back({Describe(item), board.Pins.Cycles[item.Start]});
    }
    return out;
}

// The firmware's clock is a 32-bit count of the timer (4 us at 16 MHz, 8 us at 8), which wraps
// every 4.77 hours at 16 MHz and 9.54 at 8. After any idle, a frame's wait that the idle has
// already spent is over at once, a wait behind the frame's own bytes keeps its length, and a
// frame cut off is dropped after its 20 ms, not at once nor never. The idles are those where a
// signed comparison of the count went wrong (2.5 to 4.7 hours at 16 MHz), the edges of the
// wrap, and beyond two wraps.
TEST(FirmwareTime, WaitsAndCutOffsAreRightAfterAnyIdle) {
    struct Build {
        const char* elf;
        uint32_t hz;
    } builds[] = {{C350_FIRMWARE_ELF, 16000000}, {C350_FIRMWARE_ELF_8MHZ, 8000000}};
    const double idleHours[] = {1, 2.3, 2.5, 3.0, 4.7, 4.75, 4.78, 8.0, 9.53, 9.6, 14.4};
    for (const Build& build : builds) {
        SCOPED_TRACE(build.hz);
        std::string error;
        std::unique_ptr<Board> board = Board::Load(build.elf, build.hz, error);
        ASSERT_TRUE(board) << error;
        const uint64_t ms = build.hz / 1000;
        HostStub host(*board);
        host.Await(1, 20 * ms);
        ASSERT_TRUE(host.Hello(0));
        uint8_t seq = 1;
        host.SendFrame(seq, ClockOut(false, {0x01}));
        ASSERT_EQ(host.Await(1, 20 * ms), std::vector<Reply>{Ack(seq)});
        for (const double hours : idleHours) {
            SCOPED_TRACE(hours);
            ASSERT_TRUE(board->Idle(static_cast<uint64_t>(hours * 3600 * build.hz)));
            // A frame cut off: the next frame, 30 ms on, runs.
            const Bytes cut = HostStub::Frame(++seq, ClockOut(true, Bytes(40, 0x66)));
            host.Send(Bytes(cut.begin(), cut.begin() + 20));
            board->Run(30 * ms);
            // 1 ms (already spent), a byte, 50 ms, a byte.
            Bytes payload = {bridge::OpWait, 10, 0};
            const Bytes first = ClockOut(false, {0x2A});
            payload.insert(payload.end(), first.begin(), first.end());
            for (uint8_t b : Bytes{bridge::OpWait, 0xF4, 0x01, bridge::OpClockOut, 1, 0x2B}) payload.push_back(b);
            const uint64_t sent = board->Cycle();
            host.SendFrame(seq, payload);
            ASSERT_EQ(host.Await(1, 60 * ms), std::vector<Reply>{Ack(seq)});
            const std::vector<PinByte> bytes = PinBytesWithTimes(*board);
            ASSERT_GE(bytes.size(), 2u);
            const PinByte& a = bytes[bytes.size() - 2];
            const PinByte& b = bytes.back();
            EXPECT_EQ(a.Text + " " + b.Text, "C 2A C 2B");
            EXPECT_LT(a.Cycle - sent, ms) << "the wait the idle had spent held the frame";
            EXPECT_GE(b.Cycle - a.Cycle, 50 * ms);
            EXPECT_LT(b.Cycle - a.Cycle, 50 * ms + ms / 5);
        }
        ExpectTheLineKeptUp(*board);
    }
}

// The frames a host sends while the board is busy clocking out slowly arrive while it runs
// earlier ones, and the ring goes round meanwhile. A frame's cut-off is judged by the quiet
// since its own bytes, whatever place in the ring the last look of the main loop had. Searched
// over the panel's clocks, the pause before the next frame, and the bytes before it (frame six
// shortened byte by byte, so that the next frame's first bytes land at every place near where
// the first frame's last look was): every frame is acknowledged, and only once.
TEST(FirmwareCutOff, AFrameStillComingIsNeverTakenAsCutOff) {
    const uint8_t clocks[] = {1, 2, 4, 8};
    const int pausesMs[] = {30, 21, 5};
    const Bytes full = Bytes(bridge::MaxBytesPerOp - 2, 0x3C);  // a 253-byte payload with its 02 and 01
    for (const uint8_t mhz : clocks) {
        for (const int pause : pausesMs) {
            for (std::size_t shorter = 20; shorter <= 32; ++shorter) {
                SCOPED_TRACE(std::to_string(mhz) + " MHz, " + std::to_string(pause) + " ms, frame six " +
                             std::to_string(shorter) + " bytes shorter");
                std::string error;
                std::unique_ptr<Board> board = Board::Load(C350_FIRMWARE_ELF, 16000000, error);
                ASSERT_TRUE(board) << error;
                HostStub host(*board);
                host.Await(1, 20 * Ms);
                host.SendFrame(0, {bridge::OpHello, mhz});
                ASSERT_EQ(host.Await(1, 20 * Ms).size(), 1u);
                std::vector<Bytes> payloads;
                for (int f = 0; f < 6; ++f) payloads.push_back(ClockOut(true, full));
                payloads.back().resize(payloads.back().size() - shorter);
                payloads.back()[3] = static_cast<uint8_t>(payloads.back().size() - 4);
                std::vector<Reply> expected;
                for (uint8_t s = 1; s <= 6; ++s) expected.push_back(Ack(s));
                ASSERT_EQ(SendWindowed(host, payloads, 100 * Ms), expected);
                board->Run(static_cast<uint64_t>(pause) * Ms);
                host.SendFrame(7, ClockOut(false, {0x5A, 0xA5, 0x00}));
                EXPECT_EQ(host.Await(2, 20 * Ms), std::vector<Reply>{Ack(7)});
                ExpectTheLineKeptUp(*board);
                if (::testing::Test::HasFailure()) return;
            }
        }
    }
}

}  // namespace

// The board's waits while the next frames stream in (the host's window kept full): the wait's
// loop reads the clock between polls, and the wait's length is a multiplication. A byte that came
// just after a poll waited for both, and two LCDd sessions saw 147 and 161 cycles there: with
// 160 (two byte times) the next byte is lost. Bytes arriving at every phase of the loop (the
// frames' lengths shift them), with the frames before and after each wait: every byte is read
// within 150 cycles.
TEST_F(Firmware, BytesThatComeDuringAWaitAreReadInTime) {
    Hello(0);
    uint8_t seq = 1;
    for (int shift = 1; shift <= 40; ++shift) {
        std::size_t sent = 0, answered = 0;
        std::vector<std::string> expected;
        for (int i = 0; i < 12; ++i) {
            const Bytes data(static_cast<std::size_t>(shift + i), 0x55), command(static_cast<std::size_t>(40 - shift % 7), 0x2A);
            Bytes payload = ClockOut(true, data);
            payload.insert(payload.end(), {bridge::OpWait, 3, 0});
            const Bytes after = ClockOut(false, command);
            payload.insert(payload.end(), after.begin(), after.end());
            host->SendFrame(seq++, payload);
            if (++sent - answered >= bridge::Window) answered += host->Await(1, 50 * Ms).size();
        }
        answered += host->Await(sent - answered, 200 * Ms).size();
        ASSERT_EQ(answered, sent) << "shift " << shift;
    }
    EXPECT_EQ(board->Line().Lost, 0u);
    EXPECT_LE(board->Line().LongestGap, 150u) << "at pc " << std::hex << board->Line().LongestGapPc << " after "
                                              << board->Line().LongestGapFromPc;
}

// Noise and frames cut off between whole frames, at every length and phase: the parser fails
// frames and goes back over what came behind them while the receiver goes on. A long LCDd session
// on a machine too busy for the bed lost a byte there (163 cycles): a fourth byte came while the
// poll took the three the receiver held, and waited for the parser behind. Every byte is read
// within 150 cycles, and the board takes frames again at once.
TEST_F(Firmware, NoiseAndCutFramesBetweenFramesLoseNoByte) {
    Hello(0);
    uint8_t seq = 1;
    uint32_t random = 12345;
    const auto next = [&] {
        random = random * 1103515245 + 12345;
        return static_cast<uint8_t>(random >> 16);
    };
    for (int round = 0; round < 300; ++round) {
        Bytes noise(static_cast<std::size_t>(round % 37));
        for (uint8_t& b : noise) b = next();
        if (round % 3 == 0) noise.push_back(bridge::FrameStart);  // a start with garbage behind it
        host->Send(noise);
        Bytes frame = HostStub::Frame(seq++, ClockOut(round & 1, Bytes(static_cast<std::size_t>(20 + round % 200), next())));
        if (round % 5 == 0) frame.resize(frame.size() / 2);  // cut off: the next frame comes behind it
        host->Send(frame);
        host->Await(1, 3 * Ms);
    }
    host->Await(300, 100 * Ms);
    EXPECT_EQ(board->Line().Lost, 0u);
    EXPECT_LE(board->Line().LongestGap, 150u) << "at pc " << std::hex << board->Line().LongestGapPc << " after "
                                              << board->Line().LongestGapFromPc;
    // And the board still takes frames as they come.
    Hello(seq);
    host->SendFrame(static_cast<uint8_t>(seq + 1), ClockOut(false, {0x2A}));
    EXPECT_EQ(host->Await(1, 20 * Ms), std::vector<Reply>{Ack(static_cast<uint8_t>(seq + 1))});
}
