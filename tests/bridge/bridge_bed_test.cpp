// The bridge with the real firmware: the simulation bed (tools/simboard) runs the board's ELF
// on a pseudo-terminal, and the bridge opens it as the LCDd module would open /dev/ttyUSB0.
// The bed's recording of the pins, read by the virtual panel, must hold the bytes the driver
// sent and the picture it drew, through garbage and cut frames on the line, a reset of the
// board, an unplug, and waits on the board while bytes keep coming.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

#include <chrono>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <thread>

#include "bridge/host/bridge.hpp"
#include "bridge/host/serial_posix.hpp"
#include "tests/bridge/scripted_board.hpp"
#include "tests/bridge/session.hpp"
#include "tests/bridge/sim_bed.hpp"

namespace {

using namespace std::chrono_literals;

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// The tty, with faults the test asks for on the way out: random bytes before the next frame,
// or the next frame cut off half-way (its rest never sent).
class FaultyLine final : public SerialLine {
public:
    bool Open(const std::string& device, uint32_t baud, std::string& error) override {
        return line_.Open(device, baud, error);
    }
    void Close() override { line_.Close(); }
    bool Write(std::span<const uint8_t> bytes) override {
        if (noise_ > 0) {
            std::vector<uint8_t> garbage(static_cast<std::size_t>(noise_));
            for (uint8_t& b : garbage) b = static_cast<uint8_t>(random_());
            noise_ = 0;
            if (!line_.Write(garbage)) return false;
        }
        if (cut_ && bytes.size() > 8) {
            cut_ = false;
            return line_.Write(bytes.first(bytes.size() / 2));
        }
        return line_.Write(bytes);
    }
    int Read(std::span<uint8_t> into, int timeoutMs) override { return line_.Read(into, timeoutMs); }

    // Set from the test's thread before the bytes that trigger them flow; read on the writer's.
    std::atomic<int> noise_{0};
    std::atomic<bool> cut_{false};

private:
    PosixSerialLine line_;
    std::minstd_rand random_{23};
};

std::vector<std::string> BytesOf(const std::vector<PortAccess>& accesses) {
    std::vector<std::string> bytes;
    for (const LinkItem& item : DecodeLink(accesses, 0x378).Items) {
        if (item.IsByte()) bytes.push_back(Describe(item));
    }
    return bytes;
}

class SimBoardTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-');
        // With the process's id: other worktrees on this machine run these tests in /tmp too.
        folder = ::testing::TempDir() + "simboard-" + name + "-" + std::to_string(getpid());
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        bed = std::make_unique<SimBed>(folder);
        ASSERT_TRUE(bed->Running()) << "the simulation bed did not start";
        bridge = std::make_unique<Bridge>(line, BridgeOptions{.Device = bed->Link(), .LogPath = folder + "/bridge.log"});
        ASSERT_TRUE(WaitFor([&] { return bridge->State().Connected; }, 10s)) << bridge->StateLine();
    }

public:  // for the fault table's rows
    std::string folder;
    std::unique_ptr<SimBed> bed;
    FaultyLine line;
    std::unique_ptr<Bridge> bridge;
    double clock = 1000;

protected:
    // Ends the bridge and the bed; the bed's recording. The bed ends with 3 when its pins'
    // recording holds a fault, and with 4 when the board's receiver lost a byte on the line.
    std::vector<PortAccess> Finish() {
        bridge.reset();
        EXPECT_EQ(bed->Stop(), 0) << "3: the bed's recording holds a fault; 4: the board's receiver lost a byte";
        return bed->Pins();
    }
};

TEST_F(SimBoardTest, TheRealFirmwareGivesThePanelTheParallelPortsBytes) {
    const std::vector<PortAccess> session = DriverSession(true);
    Feed(*bridge, session, clock);
    ASSERT_TRUE(bridge->Drain(20000)) << bridge->StateLine();
    EXPECT_EQ(bridge->State().Errors, 0u) << bridge->StateLine();
    EXPECT_EQ(bridge->State().Overruns, 0u) << bridge->StateLine();
    Finish();
    EXPECT_EQ(PanelBytes(bed->TracePath(), folder), BytesOf(session));
}

TEST_F(SimBoardTest, WaitsOnTheBoardWhileBytesKeepComingLoseNothing) {
    std::vector<PortAccess> session = DriverSession();
    for (int seed = 3; seed < 6; ++seed) {
        session.push_back({AccessKind::Wait, 0, 0, 100});
        const std::vector<PortAccess> frame = FullFrame(seed);
        session.insert(session.end(), frame.begin(), frame.end());
    }
    Feed(*bridge, session, clock);
    ASSERT_TRUE(bridge->Drain(20000)) << bridge->StateLine();
    const std::vector<PortAccess> pins = Finish();
    EXPECT_EQ(BytesOf(pins), BytesOf(session));
    EXPECT_TRUE(PanelAfter(pins).Visible() == PanelAfter(session).Visible());
}

// The board hangs mid-session (its processor stops, as a stuck firmware would): the bridge
// hears nothing, resets it by opening the port again (DTR, then optiboot's 1.4 s) and replays.
// The picture is whole within 5 s of that new start, and the state line counts the reset.
TEST_F(SimBoardTest, AFrozenBoardIsResetThroughItsPortAndShowsThePictureAgain) {
    std::vector<PortAccess> session = DriverSession();
    const std::vector<PortAccess> more = FullFrame(11);
    const std::size_t half = session.size() / 2;
    Feed(*bridge, session, clock, true, 0, half);
    bed->Freeze();
    Feed(*bridge, session, clock, true, half);
    Feed(*bridge, more, clock);
    session.insert(session.end(), more.begin(), more.end());
    ASSERT_TRUE(WaitFor([&] { return bridge->State().Resets == 1; }, 10s)) << bridge->StateLine();
    EXPECT_TRUE(WaitFor([&] { return bridge->State().Reconnects == 1 && bridge->Drain(0); }, 5s)) << bridge->StateLine();
    EXPECT_NE(bridge->StateLine().find("1 resets of a silent board"), std::string::npos) << bridge->StateLine();
    const std::vector<PortAccess> pins = Finish();
    const ControllerModel shown = PanelAfter(pins), drawn = PanelAfter(session);
    EXPECT_EQ(shown.State(), drawn.State()) << shown.StateText() << "\n" << drawn.StateText();
    EXPECT_TRUE(shown.Visible() == drawn.Visible());
    EXPECT_NE(bed->Log().find("the processor hangs until the next reset"), std::string::npos) << bed->Log();
    EXPECT_NE(bed->Log().find("the bootloader's waits: 2 "), std::string::npos) << bed->Log();
}

struct BedFault {
    const char* Name;
    void (*Make)(SimBoardTest&);
    bool Replayed;  // the board came back and was given the picture again
};

void PrintTo(const BedFault& c, std::ostream* out) { *out << c.Name; }  // ctest's name for the case
class BedFaultTest : public SimBoardTest, public ::testing::WithParamInterface<BedFault> {};

// Half the session, the fault, the rest and one more frame: the panel shows the host's last
// picture, with the controller as the driver left it.
TEST_P(BedFaultTest, ThePictureIsWhole) {
    std::vector<PortAccess> session = DriverSession();
    const std::vector<PortAccess> more = FullFrame(9);
    const std::size_t half = session.size() * 3 / 4;
    Feed(*bridge, session, clock, true, 0, half);
    GetParam().Make(*this);
    Feed(*bridge, session, clock, true, half);
    Feed(*bridge, more, clock);
    session.insert(session.end(), more.begin(), more.end());
    EXPECT_TRUE(WaitFor([&] { return bridge->State().Reconnects == (GetParam().Replayed ? 1u : 0u) && bridge->Drain(0); },
                        GetParam().Replayed ? 6000ms : 20000ms))  // a board come back boots for 1.4 s first
        << bridge->StateLine();
    const std::vector<PortAccess> pins = Finish();
    const ControllerModel shown = PanelAfter(pins), drawn = PanelAfter(session);
    EXPECT_EQ(shown.State(), drawn.State()) << shown.StateText() << "\n" << drawn.StateText();
    EXPECT_TRUE(shown.Visible() == drawn.Visible());
    // The board started through optiboot, as an Uno does, at the bridge's open and again when it
    // came back (a power-on runs the program at once; the open that follows resets the board).
    const std::string waits = GetParam().Replayed ? "2 " : "1 ";
    EXPECT_NE(bed->Log().find("the bootloader's waits: " + waits), std::string::npos) << bed->Log();
    // What the host sent while optiboot ran (after the reset button, the rest of a frame) reached
    // it as noise and wrote nothing into the flash.
    EXPECT_EQ(bed->FlashDiffersFromRelease(), "") << bed->Log();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BedFaultTest,
    ::testing::Values(BedFault{"RandomBytesOnTheLine", [](SimBoardTest& t) { t.line.noise_ = 300; }, false},
                      BedFault{"AFrameCutOffMidway", [](SimBoardTest& t) { t.line.cut_ = true; }, false},
                      BedFault{"TheBoardResetMidSession", [](SimBoardTest& t) { t.bed->Reset(); }, true},
                      BedFault{"UnpluggedAndBack", [](SimBoardTest& t) {
                                   t.bed->Unplug();
                                   EXPECT_TRUE(t.bed->WaitReturn(10000));
                               }, true}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
