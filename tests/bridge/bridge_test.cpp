// The bridge's host side against a board in the test's process: the driver's session in, the
// board's operations out, read back through the link decoder as the panel on its pins would
// see them; faults on the line, a reset board, an unplugged one, none at all, a slow line.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <numeric>
#include <sstream>
#include <thread>

#include "bridge/host/bridge.hpp"
#include "bridge/host/host_thread.hpp"
#include "bridge/host/translation.hpp"
#include "bridge/protocol.hpp"
#include "link/link.hpp"
#include "platform/native/recorder.hpp"
#include "tests/bridge/scripted_board.hpp"
#include "tests/bridge/session.hpp"
#include "tests/test_stream.hpp"

namespace {

using namespace std::chrono_literals;

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 3000ms) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Decoded items with the waits' lengths left out (they are checked on their own).
std::vector<std::string> Shape(const LinkDecoding& decoding) {
    std::vector<std::string> shape;
    for (const LinkItem& item : decoding.Items) {
        shape.push_back(item.Kind == LinkKind::Wait ? "wait" : Describe(item));
        if (item.IsByte()) shape.back() += " with lines " + std::to_string(item.Lines);
    }
    return shape;
}

std::vector<uint32_t> Waits(const LinkDecoding& decoding) {
    std::vector<uint32_t> waits;
    for (const LinkItem& item : decoding.Items) {
        if (item.Kind == LinkKind::Wait) waits.push_back(item.Value);
    }
    return waits;
}

class BridgeTest : public ::testing::Test {
protected:
    std::unique_ptr<Bridge> Start(std::string logPath = {}) {
        auto bridge = std::make_unique<Bridge>(
            board, BridgeOptions{.Device = "scripted", .Baud = 2000000, .PortBase = 0x378, .LogPath = std::move(logPath)});
        EXPECT_TRUE(WaitFor([&] { return bridge->State().Connected; })) << bridge->StateLine();
        EXPECT_TRUE(bridge->Drain(1000));
        from = board.ExecutedCount();
        return bridge;
    }

    // What the board did since the bridge was up, as the panel on its pins reads it.
    LinkDecoding Arrived() const { return DecodeLink(ScriptedBoard::Pins(board.ExecutedSince(from)), 0x378); }
    ControllerModel PanelOnTheBoard() const { return PanelAfter(ScriptedBoard::Pins(board.Executed())); }
    // The board's panel as the host's session leaves it: the controller's state and the glass.
    void ExpectThePanelOf(const std::vector<PortAccess>& session) const {
        const ControllerModel expected = PanelAfter(session);
        const ControllerModel shown = PanelOnTheBoard();
        EXPECT_EQ(shown.State(), expected.State()) << shown.StateText() << "\n" << expected.StateText();
        EXPECT_TRUE(shown.Visible() == expected.Visible());
    }

    // The board's operations for `accesses` on a clean line.
    std::vector<BoardOp> CleanRun(const std::vector<PortAccess>& accesses, bool seeWaits = true) {
        ScriptedBoard clean;
        Bridge bridge(clean, {.Device = "clean"});
        EXPECT_TRUE(WaitFor([&] { return bridge.State().Connected; }));
        EXPECT_TRUE(bridge.Drain(1000));
        const std::size_t start = clean.ExecutedCount();
        double time = 1000;
        Feed(bridge, accesses, time, seeWaits);
        EXPECT_TRUE(bridge.Drain(5000));
        return clean.ExecutedSince(start);
    }

    ScriptedBoard board;
    double clock = 1000;
    std::size_t from = 0;
};

TEST_F(BridgeTest, TheBoardGetsTheDriversBytesWithTheirLinesAndItsWaits) {
    const std::vector<PortAccess> session = DriverSession(true);
    auto bridge = Start();
    Feed(*bridge, session, clock);
    ASSERT_TRUE(bridge->Drain(5000));

    const LinkDecoding sent = DecodeLink(session, 0x378);
    const LinkDecoding arrived = Arrived();
    EXPECT_TRUE(arrived.Faults.empty()) << arrived.Faults.front().What;
    EXPECT_EQ(Shape(arrived), Shape(sent));
    const std::vector<uint32_t> asked = Waits(sent), made = Waits(arrived);
    ASSERT_EQ(made.size(), asked.size());
    for (std::size_t i = 0; i < asked.size(); ++i) {
        EXPECT_GE(made[i], asked[i]) << "wait " << i;
        EXPECT_LE(made[i], asked[i] + 1) << "wait " << i;
    }
    EXPECT_EQ(board.Rejected(), 0);
    const BridgeState state = bridge->State();
    EXPECT_EQ(state.Errors, 0u);
    EXPECT_EQ(bridge->StateLine(), "scripted at 2000000 baud: firmware 2, window 4; " +
                                       std::to_string(state.BytesSent) + " bytes sent, 0 reconnects, 0 errors, 0 overruns");
}

// On Windows the port library never sees the driver's Sleep: the gap it leaves makes the same wait.
TEST_F(BridgeTest, AGapInTheAccessesMakesTheSameWaitAsTheSleepItCameFrom) {
    const std::vector<PortAccess> session = DriverSession(true);
    EXPECT_EQ(CleanRun(session, false), CleanRun(session, true));
}

TEST_F(BridgeTest, AGapOfHalfAMillisecondOrMoreBecomesAWaitAndAShorterOneDoesNot) {
    auto bridge = Start();
    const PortAccess command[] = {{AccessKind::Write, 0x0E, 0, 0x378}};
    for (const double gap : {0.0004, 0.0005, 0.0123}) {
        bridge->Access(command[0], clock);
        clock += gap;
    }
    bridge->Access(command[0], clock);
    ASSERT_TRUE(bridge->Drain(1000));
    std::vector<uint32_t> waits;
    for (const BoardOp& op : board.ExecutedSince(from)) {
        if (op.What == BoardOp::Wait) waits.push_back(op.Value);
    }
    EXPECT_EQ(waits, (std::vector<uint32_t>{5, 123}));  // in the protocol's 100 us
}

// A host preempted inside a byte (after its framing write, after a set-up write, between two
// bits): the gap delays the byte, and nothing else reaches the board: no plain register write,
// no clock edge of its own.
TEST_F(BridgeTest, AGapInsideAByteDelaysTheByteAndChangesNothingElse) {
    TestStream stream;
    stream.C(0x94).D({0x5A});
    const std::vector<PortAccess>& accesses = stream.Accesses();
    auto bridge = Start();
    for (std::size_t gapAfter = 17; gapAfter + 1 < accesses.size(); ++gapAfter) {  // inside D 5A
        const std::size_t start = board.ExecutedCount();
        for (std::size_t i = 0; i < accesses.size(); ++i) {
            bridge->Access(accesses[i], clock);
            clock += i == gapAfter ? 0.002 : 1e-6;
        }
        ASSERT_TRUE(bridge->Drain(1000));
        std::vector<BoardOp> ops = board.ExecutedSince(start);
        std::erase_if(ops, [](const BoardOp& op) { return op.What == BoardOp::DataRegister; });
        EXPECT_EQ(ops, (std::vector<BoardOp>{{BoardOp::Byte, 0x0E, 0x94}, {BoardOp::Wait, 0, 20}, {BoardOp::Byte, 0x0F, 0x5A}}))
            << "a gap after access " << gapAfter;
    }
}

struct LineFault {
    const char* Name;
    bool Midway;  // during the session; otherwise on its last frame, with nothing behind it
    void (*Make)(ScriptedBoard&);
    bool Counted;  // the bridge counts an error
};

void PrintTo(const LineFault& c, std::ostream* out) { *out << c.Name; }  // ctest's name for the case
class LineFaultTest : public BridgeTest, public ::testing::WithParamInterface<LineFault> {};

TEST_P(LineFaultTest, GoBackNLosesNothingAndRepeatsNothing) {
    const std::vector<PortAccess> session = DriverSession(false, false);
    const std::vector<PortAccess> tail = FullFrame(5);
    std::vector<PortAccess> all = session;
    all.insert(all.end(), tail.begin(), tail.end());
    const std::vector<BoardOp> expected = CleanRun(all);

    auto bridge = Start();
    if (GetParam().Midway) {
        Feed(*bridge, session, clock, true, 0, session.size() / 2);
        GetParam().Make(board);
        Feed(*bridge, session, clock, true, session.size() / 2);
        Feed(*bridge, tail, clock);
    } else {
        Feed(*bridge, session, clock);
        Feed(*bridge, tail, clock, true, 0, tail.size() - 17);  // all but the last byte
        ASSERT_TRUE(bridge->Drain(5000));
        GetParam().Make(board);
        Feed(*bridge, tail, clock, true, tail.size() - 17);
    }
    ASSERT_TRUE(bridge->Drain(5000)) << bridge->StateLine();
    EXPECT_EQ(board.ExecutedSince(from), expected);
    EXPECT_EQ(bridge->State().Errors > 0, GetParam().Counted) << bridge->StateLine();
    EXPECT_EQ(bridge->State().Reconnects, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, LineFaultTest,
    ::testing::Values(
        LineFault{"FrameLostMidway_OutOfOrderGoesBack", true, [](ScriptedBoard& b) { b.LoseFrames(1); }, true},
        LineFault{"ThreeFramesLostMidway", true, [](ScriptedBoard& b) { b.LoseFrames(3); }, true},
        LineFault{"LastFrameLost_TimeoutSendsItAgain", false, [](ScriptedBoard& b) { b.LoseFrames(1); }, true},
        LineFault{"AcknowledgementLostMidway_TheNextCoversIt", true, [](ScriptedBoard& b) { b.LoseAnswers(1); },
                  false},
        LineFault{"LastAcknowledgementLost_TheRepeatIsNotExecutedTwice", false,
                  [](ScriptedBoard& b) { b.LoseAnswers(1); }, true}),
    [](const auto& info) { return std::string(info.param.Name); });

// The board reset or unplugged: the bridge says hello again and replays the power-up and the
// picture from its model, so the panel shows what the host drew, and the host does nothing.
struct BoardLoss {
    const char* Name;
    double At;  // where in the session it happens, as a fraction of its accesses; 1: after it
    bool Unplug;
    bool Picture;  // the session's power-up shows the start-up picture (and its 2 s pause)
};

void PrintTo(const BoardLoss& c, std::ostream* out) { *out << c.Name; }  // ctest's name for the case
class BoardLossTest : public BridgeTest, public ::testing::WithParamInterface<BoardLoss> {};

TEST_P(BoardLossTest, ThePictureIsWholeAgainWithoutTheHost) {
    // A log of its own: the cases run in parallel.
    const std::string log = ::testing::TempDir() + "bridge_loss-" + GetParam().Name + ".log";
    std::remove(log.c_str());
    std::vector<PortAccess> session = DriverSession(false, GetParam().Picture);
    const std::vector<PortAccess> more = FullFrame(7);
    auto bridge = Start(log);
    const std::size_t at = static_cast<std::size_t>(GetParam().At * static_cast<double>(session.size()));
    Feed(*bridge, session, clock, true, 0, at);
    if (GetParam().Unplug) {
        board.Unplug();
        ASSERT_TRUE(WaitFor([&] { return !bridge->State().Connected; }));
        Feed(*bridge, session, clock, true, at);
        Feed(*bridge, more, clock);  // drawn while there is no board
        EXPECT_NE(bridge->StateLine().find("no board (cannot open: No such file or directory)"), std::string::npos)
            << bridge->StateLine();
        board.Plug();
    } else {
        board.Reset();
        Feed(*bridge, session, clock, true, at);
        Feed(*bridge, more, clock);
    }
    session.insert(session.end(), more.begin(), more.end());
    // Whole within 2 s of the board's return.
    EXPECT_TRUE(WaitFor([&] { return bridge->State().Reconnects == 1 && bridge->Drain(0); }, 2000ms))
        << bridge->StateLine();

    ExpectThePanelOf(session);
    EXPECT_EQ(board.Rejected(), 0);

    bridge.reset();  // the log is written by the bridge's own thread: complete once it has stopped
    std::ifstream file(log);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_NE(text.str().find(GetParam().Unplug ? "the device has gone" : "the board was reset"), std::string::npos)
        << text.str();
    EXPECT_NE(text.str().find("replaying the power-up and the picture"), std::string::npos) << text.str();
}

INSTANTIATE_TEST_SUITE_P(Losses, BoardLossTest,
                         ::testing::Values(BoardLoss{"ResetAfterTheSession", 1.0, false, false},
                                           BoardLoss{"ResetInTheMiddleOfAFrame", 0.8, false, false},
                                           BoardLoss{"ResetDuringThePowerUp", 0.001, false, true},
                                           BoardLoss{"ResetDuringTheStartUpPicture", 0.2, false, true},
                                           BoardLoss{"UnpluggedAndPluggedInAgain", 1.0, true, false},
                                           BoardLoss{"UnpluggedInTheMiddleOfAFrame", 0.8, true, false}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A board that answered and then hangs (its firmware stuck, whatever stuck it) answers neither
// frames nor hellos: after its timeouts and a few hellos the bridge closes and opens the port,
// whose DTR resets it, and replays the picture. The log and the state line say so and count it.
// A board that hangs again at once is reset again, later.
TEST_F(BridgeTest, AHungBoardIsResetThroughItsPortAndGetsThePictureAgain) {
    const std::string log = ::testing::TempDir() + "bridge_hung-" + std::to_string(getpid()) + ".log";
    std::remove(log.c_str());
    std::vector<PortAccess> session = DriverSession(false, false);
    const std::vector<PortAccess> more = FullFrame(5);
    auto bridge = Start(log);
    const std::size_t half = session.size() / 2;
    Feed(*bridge, session, clock, true, 0, half);
    board.Hang();
    Feed(*bridge, session, clock, true, half);
    Feed(*bridge, more, clock);
    session.insert(session.end(), more.begin(), more.end());
    EXPECT_TRUE(WaitFor([&] { return bridge->State().Reconnects == 1 && bridge->Drain(0); }, 8000ms))
        << bridge->StateLine();
    ExpectThePanelOf(session);
    EXPECT_EQ(board.Opens(), 2);
    EXPECT_EQ(bridge->State().Resets, 1u);
    EXPECT_NE(bridge->StateLine().find(", 1 reconnects, "), std::string::npos) << bridge->StateLine();
    EXPECT_NE(bridge->StateLine().find(", 1 resets of a silent board"), std::string::npos) << bridge->StateLine();

    // Hung again at once: reset again, not before the pause after the first.
    board.Hang();
    Feed(*bridge, FullFrame(6), clock);
    EXPECT_TRUE(WaitFor([&] { return bridge->State().Reconnects == 2 && bridge->Drain(0); }, 15000ms))
        << bridge->StateLine();
    EXPECT_EQ(bridge->State().Resets, 2u);

    bridge.reset();
    std::ifstream file(log);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_NE(text.str().find("the board stopped answering"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("the board answers no hello: resetting it by opening scripted again (reset 1)"),
              std::string::npos)
        << text.str();
    EXPECT_NE(text.str().find("(reset 2)"), std::string::npos) << text.str();
}

// A host whose power-up never ends: after a reset pulse and the power-on commands, contrast and
// mode commands (taken as part of the power-up) without end, never the display-on. The record the
// replay comes from keeps only the power-up's start; after a reset the board gets that start
// and the state from the model, so the panel is as the host left it.
TEST_F(BridgeTest, APowerUpThatNeverEndsIsReplayedFromItsStartAndTheModel) {
    const std::string log = ::testing::TempDir() + "bridge_endless_power_up.log";
    std::remove(log.c_str());
    std::vector<PortAccess> session = DriverSession(false, false);
    recorder::Reset();
    WriteDataRegister(0x0C);
    WriteDataRegister(0x0E);
    for (const uint8_t command : {0x94, 0xD1}) SendCommandByte(command);
    const int contrasts = 3 * static_cast<int>(PowerUpKeptSteps);
    for (int i = 0; i < contrasts; ++i) {  // the mode last, so that the contrast is no command in progress
        SendCommandByte(0x81);
        SendDataByte(static_cast<uint8_t>(i));
        SendDataByte(static_cast<uint8_t>(i >> 8 & 3));
        SendCommandByte(i % 2 ? 0xA7 : 0xA6);
    }
    const std::vector<PortAccess> endless = recorder::Accesses();
    session.insert(session.end(), endless.begin(), endless.end());

    auto bridge = Start(log);
    Feed(*bridge, session, clock);
    ASSERT_TRUE(bridge->Drain(5000));
    const std::size_t reset = board.ExecutedCount();
    board.Reset();
    ASSERT_TRUE(WaitFor([&] { return bridge->State().Reconnects == 1 && bridge->Drain(0); }, 2000ms))
        << bridge->StateLine();

    const ControllerModel expected = PanelAfter(session);
    const ControllerModel shown = PanelOnTheBoard();
    EXPECT_EQ(shown.State(), expected.State()) << shown.StateText() << "\n" << expected.StateText();
    ASSERT_TRUE(expected.State().Contrast.has_value() && expected.State().Mode.has_value());

    // After the reset's own pins: the reset pulse first, and only the record's share of the
    // contrast commands (four steps with the mode's), and the model's, not every one the host sent.
    const std::vector<BoardOp> replay = board.ExecutedSince(reset + 1);
    ASSERT_FALSE(replay.empty());
    EXPECT_EQ(replay.front(), (BoardOp{BoardOp::DataRegister, 0, 0x0C}));
    const auto contrastCommands = std::count_if(replay.begin(), replay.end(), [](const BoardOp& op) {
        return op.What == BoardOp::Byte && !(op.Lines & 1) && op.Value == 0x81;
    });
    EXPECT_GT(contrastCommands, 0);
    EXPECT_LE(contrastCommands, static_cast<std::ptrdiff_t>(PowerUpKeptSteps / 4 + 2));
    EXPECT_EQ(board.Rejected(), 0);

    bridge.reset();  // the log is written by the bridge's own thread: complete once it has stopped
    std::ifstream file(log);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_NE(text.str().find("the power-up never ended: only its first " + std::to_string(PowerUpKeptSteps) +
                              " steps were kept"),
              std::string::npos)
        << text.str();
}

struct NoBoard {
    const char* Name;
    void (*Make)(ScriptedBoard&);
    const char* Says;
};

void PrintTo(const NoBoard& c, std::ostream* out) { *out << c.Name; }  // ctest's name for the case
class NoBoardTest : public BridgeTest, public ::testing::WithParamInterface<NoBoard> {};

// With no board, the host's calls only feed the model: none waits for the line, and the state
// line says why. (The time bound is only a coarse second look, for a call stuck on the line: a
// loaded machine may preempt a call for a good while.)
TEST_P(NoBoardTest, NoCallWaitsAndTheStateLineSaysWhy) {
    GetParam().Make(board);
    Bridge bridge(board, {.Device = "/dev/ttyUSB9"});
    const std::vector<PortAccess> session = DriverSession(true);
    std::chrono::steady_clock::duration longest{};
    for (int round = 0; round < 3; ++round) {
        for (const PortAccess& access : session) {
            const auto start = std::chrono::steady_clock::now();
            bridge.Access(access, clock);
            longest = std::max(longest, std::chrono::steady_clock::now() - start);
            clock += access.Kind == AccessKind::Wait ? access.Port / 1000.0 : 1e-6;
        }
    }
    EXPECT_EQ(bridge.State().HostHeld, 0u);
    EXPECT_LT(longest, 1s);
    EXPECT_FALSE(bridge.Drain(0));
    EXPECT_TRUE(WaitFor([&] { return bridge.StateLine().find(GetParam().Says) != std::string::npos; }))
        << bridge.StateLine();
    EXPECT_EQ(bridge.State().BytesSent > 0, board.Opens() > 0);  // only hellos
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoBoardTest,
    ::testing::Values(NoBoard{"NothingToOpen", [](ScriptedBoard& b) { b.Unplug(); },
                              "/dev/ttyUSB9 at 2000000 baud: no board (cannot open: No such file or directory)"},
                      NoBoard{"APortThatAnswersNothing", [](ScriptedBoard& b) { b.Silent(true); },
                              "/dev/ttyUSB9 at 2000000 baud: no board (no answer to the hello: is Speed=2000000 the speed "
                              "of the board's firmware? (or it has none: flash it))"}),
    [](const auto& info) { return std::string(info.param.Name); });

// With LongestReopenMs (the Windows bridge's), a device that cannot be opened is tried less and
// less often, up to that pause; once it opens, the board is found at once. The host's notes
// (its settings ignored) are in the log from the start.
TEST_F(BridgeTest, ADeviceThatCannotBeOpenedIsTriedLessAndLessOften) {
    board.Unplug();
    const std::string log = ::testing::TempDir() + "c350-bridge-reopen.log";
    std::remove(log.c_str());
    const auto start = std::chrono::steady_clock::now();
    {
        Bridge bridge(board, {.Device = "COM5", .LogPath = log, .ReopenMs = 10, .LongestReopenMs = 80,
                              .Notes = {"C350LCD_BRIDGE_CLOCK=\"3\" ignored: not a clock of the panel"}});
        std::this_thread::sleep_for(1500ms);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        // Pauses of 10, 20, 40, then 80 ms: 0, 10, 30, 70, 150, ... Every 10 ms would be 150 tries,
        // doubling without a cap 8.
        const int tries = board.Tries();
        EXPECT_LE(tries, 4 + static_cast<int>((ms - 70) / 80) + 2) << ms << " ms";
        EXPECT_GE(tries, 12) << ms << " ms";
        board.Plug();
        EXPECT_TRUE(WaitFor([&] { return bridge.State().Connected; }, 1000ms)) << bridge.StateLine();
    }
    std::ifstream file(log);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::size_t note = text.find("C350LCD_BRIDGE_CLOCK=\"3\" ignored: not a clock of the panel");
    EXPECT_NE(note, std::string::npos) << text;
    EXPECT_LT(note, text.find("cannot open")) << text;
    std::remove(log.c_str());
}

// A host far faster than the line is held to the line's pace: the bridge's queue stays within
// its bound and every byte arrives, once, in order. Waits on the board (here 100 ms, while the
// host goes on) hold the host back the same way.
TEST_F(BridgeTest, AHostFasterThanTheLineIsSlowedAndLosesNothing) {
    std::vector<PortAccess> frames;
    for (int seed = 0; seed < 6; ++seed) {
        const std::vector<PortAccess> frame = FullFrame(seed);
        frames.insert(frames.end(), frame.begin(), frame.end());
        if (seed == 2) frames.push_back({AccessKind::Wait, 0, 0, 100});
    }
    const std::vector<BoardOp> expected = CleanRun(frames);
    auto bridge = Start();
    board.SetByteTime(20us);  // 500 kbaud: a full frame takes 135 ms on the line
    const auto start = std::chrono::steady_clock::now();
    Feed(*bridge, frames, clock);
    const auto fed = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(bridge->Drain(5000));
    EXPECT_EQ(board.ExecutedSince(from), expected);
    const BridgeState state = bridge->State();
    EXPECT_LE(state.QueuedPeak, BridgeQueuedPayloads + state.Window + 2);
    // The host was held back: it could not finish before most of its bytes were on the line.
    const auto lineTime = 20us * (state.BytesSent - (BridgeQueuedPayloads + state.Window + 2) * bridge::MaxFrame);
    EXPECT_GE(fed, lineTime + 100ms) << "fed in " << std::chrono::duration<double>(fed).count() << " s";
    EXPECT_GT(state.HostHeld, 0u);
    EXPECT_EQ(state.Errors, 0u);
}

// A Windows host on a line slower than it draws, timed by the bridge itself: the driver's waits
// are gaps it sleeps (the port library never sees Sleep), and the host is held whenever the
// queue is full. Only the driver's gaps become waits on the board: a hold, however long, would
// make the board wait as long again after its last line change, holding the host longer the
// next time, further and further behind.
TEST_F(BridgeTest, TheTimeTheBridgeHoldsTheHostNeverBecomesAWait) {
    std::vector<PortAccess> frames;
    for (int seed = 0; seed < 4; ++seed) {
        const std::vector<PortAccess> frame = FullFrame(seed);
        frames.insert(frames.end(), frame.begin(), frame.end());
    }
    auto bridge = Start();
    board.SetByteTime(20us);  // 500 kbaud: a full frame takes 135 ms on the line
    std::vector<uint32_t> asked;
    for (const PortAccess& access : frames) {
        if (access.Kind == AccessKind::Wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(access.Port));
            asked.push_back(access.Port);
        } else {
            bridge->Access(access);
        }
    }
    ASSERT_TRUE(bridge->Drain(5000));
    const BridgeState state = bridge->State();
    // Most of the line's 540 ms the host spent held. A sleep may oversleep, and a busy machine
    // may set the host aside for a moment (a gap the bridge cannot tell from a sleep): the waits
    // on the board beyond the driver's are those, well under the holds (a hold taken for a gap
    // would add as much as the holds again).
    ASSERT_GE(state.HeldMs, 300) << state.HostHeld << " holds";
    const std::vector<uint32_t> made = Waits(Arrived());
    const auto sum = [](const std::vector<uint32_t>& ms) { return std::accumulate(ms.begin(), ms.end(), 0.0); };
    EXPECT_GE(made.size(), asked.size());
    EXPECT_LT(sum(made) - sum(asked), state.HeldMs / 2)
        << "the board's waits " << ::testing::PrintToString(made) << " ms, the driver's " << ::testing::PrintToString(asked);
    EXPECT_EQ(state.Errors, 0u);
    EXPECT_EQ(state.FramesSentAgain, 0u);
}

// The host may end the moment its last call returns, as after the parallel port's last write:
// the write that puts the panel into reset (the shut-down's last) returns only once the board
// has executed everything up to it, on a line far slower than the host.
TEST_F(BridgeTest, TheShutDownsLastWriteReturnsOnlyOnceTheBoardHasExecutedIt) {
    const std::vector<PortAccess> session = DriverSession(true, false);
    const std::vector<BoardOp> expected = CleanRun(session);
    auto bridge = Start();
    board.SetByteTime(20us);
    Feed(*bridge, session, clock);
    EXPECT_EQ(board.ExecutedSince(from), expected);  // no Drain: the last access waited
    EXPECT_LE(bridge->State().LongestHoldMs, BridgeDrainMs);
}

// LCDd closes its drivers inside its SIGTERM handler. A process's signal goes to any thread
// that does not hold it off, so the bridge's own threads must hold them all: otherwise the
// handler could run in the writer while the host's thread is in the middle of a flush.
TEST(BridgeThread, TakesNoSignalAndLeavesTheStartersMaskAsItWas) {
    sigset_t starter, inThread;
    pthread_sigmask(SIG_SETMASK, nullptr, &starter);
    HostThread thread;
    ASSERT_TRUE(thread.Start([](void* mask) { pthread_sigmask(SIG_SETMASK, nullptr, static_cast<sigset_t*>(mask)); },
                             &inThread));
    thread.Join();
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) EXPECT_EQ(sigismember(&inThread, signal), 1) << signal;
    sigset_t after;
    pthread_sigmask(SIG_SETMASK, nullptr, &after);
    EXPECT_EQ(sigismember(&after, SIGTERM), sigismember(&starter, SIGTERM));
}

}  // namespace
