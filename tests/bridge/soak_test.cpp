// A display on a desk for weeks: one session with the real firmware in the simulation bed,
// through idles of hours and days (the bed runs them as fast as the simulator goes, the line
// quiet), with frames at each of the panel's clocks in between. The firmware's clock wraps every
// 4.77 hours (9.54 at 8 MHz); a board that misjudged a wait after an idle answered late or never.
//
// The host is the test's own, on the bed's port: it sends the host side's own payloads (the
// translator's, from the driver's real session) with the board's window, and asks for another
// clock with a hello in the middle of the session, which the bridge never does. So every
// acknowledgement is timed against the frame's own time, with no sending again to hide a late one.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>

#include "bridge/host/board_answers.hpp"
#include "bridge/host/host_thread.hpp"
#include "bridge/host/serial_posix.hpp"
#include "bridge/host/translation.hpp"
#include "bridge/protocol.hpp"
#include "tests/bridge/scripted_board.hpp"
#include "tests/bridge/session.hpp"
#include "tests/bridge/sim_bed.hpp"

namespace {

constexpr uint32_t Baud = 2000000;
constexpr double AnswerMargin = 0.25;  // the bridge's own, beyond the line time and the waits

// The payloads for `accesses` as the host side makes them (the driver's accesses 1 us apart, its
// waits as it asks for them), everything passed on at the end.
std::vector<Payload> PayloadsFor(Translator& translator, const std::vector<PortAccess>& accesses, double& clock) {
    for (const PortAccess& access : accesses) {
        translator.Access(access, clock);
        clock += access.Kind == AccessKind::Wait ? access.Port / 1000.0 : 1e-6;
    }
    translator.Idle();
    std::vector<Payload> out;
    for (Payload p = translator.Ops().Take(true); !p.empty(); p = translator.Ops().Take(true)) out.push_back(p);
    return out;
}

class Host {
public:
    // Opens the port (which resets the board) and waits for its line.
    std::string Open(const std::string& device) {
        std::string error;
        if (!line_.Open(device, Baud, error)) return error;
        // The line the board sent as the port opened may arrive cut (the open drops what came
        // before it): noise until the whole line.
        const bool heard = Await(BoardAnswer::Line, 0, 5, true).has_value();
        noiseBefore_ = reader_.Noise();
        return heard ? "" : "no line from the board after its reset";
    }
    // A hello asking for the panel's clock; the board's line comes back with it.
    bool Hello(uint8_t mhz) {
        const uint8_t seq = seq_++;
        if (!Write(seq, {bridge::OpHello, mhz})) return false;
        const std::optional<BoardAnswer> answer = Await(BoardAnswer::Line, 0, 1);
        return answer && answer->Text.find(" clock=" + std::to_string(mhz * 1000000) + " ") != std::string::npos &&
               answer->Text.find("after=hello") != std::string::npos;
    }
    // The payloads with the board's window full: each acknowledged in the line's time for the
    // frames out when it went, their waits, and the margin. Empty, or what went wrong.
    std::string Send(const std::vector<Payload>& payloads) {
        struct Out {
            uint8_t Seq;
            double Due;
        };
        std::deque<Out> out;
        std::size_t next = 0;
        double due = 0;  // the line and the waits of what is out, from when it went
        while (next < payloads.size() || !out.empty()) {
            while (next < payloads.size() && out.size() < bridge::Window) {
                const Payload& p = payloads[next++];
                const double now = HostNow();
                due = std::max(due, now) + (p.size() + bridge::FrameOverhead) * 10.0 / Baud + PayloadWaitUnits(p) * 1e-4;
                const uint8_t seq = seq_++;
                if (!Write(seq, p)) return "the port failed";
                out.push_back({seq, due + AnswerMargin});
            }
            const std::optional<BoardAnswer> answer = Await(BoardAnswer::Ack, out.front().Seq, out.front().Due - HostNow());
            if (!answer) {
                return "frame " + std::to_string(out.front().Seq) + " was not acknowledged within its time (" +
                       std::to_string(payloads.size() - next + out.size()) + " of " + std::to_string(payloads.size()) +
                       " left)";
            }
            while (!out.empty() && static_cast<uint8_t>(answer->Seq - out.front().Seq) < 128) out.pop_front();
        }
        return "";
    }

private:
    bool Write(uint8_t seq, const Payload& payload) {
        std::vector<uint8_t> frame(payload.size() + bridge::FrameOverhead);
        frame.resize(bridge::EncodeFrame(seq, payload.data(), static_cast<unsigned>(payload.size()), frame.data()));
        return line_.Write(frame);
    }
    // The next answer of that kind (an acknowledgement at or past `seq`) within `seconds`;
    // anything else the board says fails it, noise too unless `noiseTaken`.
    std::optional<BoardAnswer> Await(BoardAnswer::Kind kind, uint8_t seq, double seconds, bool noiseTaken = false) {
        const double end = HostNow() + std::max(0.0, seconds);
        for (;;) {
            while (!pending_.empty()) {
                const BoardAnswer answer = pending_.front();
                pending_.pop_front();
                if (answer.What != kind) return std::nullopt;
                if (kind != BoardAnswer::Ack || static_cast<uint8_t>(answer.Seq - seq) < 128) return answer;
            }
            const double left = end - HostNow();
            if (left < 0) return std::nullopt;
            uint8_t bytes[256];
            const int n = line_.Read(bytes, std::max(1, static_cast<int>(left * 1000)));
            if (n < 0) return std::nullopt;
            for (int i = 0; i < n; ++i) {
                if (std::optional<BoardAnswer> answer = reader_.Feed(bytes[i])) pending_.push_back(*answer);
            }
            if (!noiseTaken && reader_.Noise() != noiseBefore_) return std::nullopt;
        }
    }

    PosixSerialLine line_;
    BoardAnswerReader reader_;
    std::deque<BoardAnswer> pending_;
    uint64_t noiseBefore_ = 0;
    uint8_t seq_ = 0;
};

std::vector<std::string> BytesOf(const std::vector<PortAccess>& accesses) {
    std::vector<std::string> bytes;
    for (const LinkItem& item : DecodeLink(accesses, 0x378).Items) {
        if (item.IsByte()) bytes.push_back(Describe(item));
    }
    return bytes;
}

TEST(Soak, IdlesOfHoursAndDaysWithFramesAtEveryClockBetween) {
    // A folder of its own: other worktrees' tests on this machine use /tmp too.
    std::string name = ::testing::TempDir() + "c350-soak-XXXXXX";
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    const std::string folder = name;
    SimBed bed(folder);
    ASSERT_TRUE(bed.Running());
    Host host;
    ASSERT_EQ(host.Open(bed.Link()), "");
    ASSERT_TRUE(host.Hello(8));

    Translator translator(0x378, true);
    double clock = 1000;
    // Without the start-up picture's 2 s pause: on a loaded machine the bed's board falls behind
    // the wall, and a long wait shows that as a late answer, which is not the point here.
    std::vector<PortAccess> session = DriverSession(false, false);
    ASSERT_EQ(host.Send(PayloadsFor(translator, session, clock)), "");
    const int idles[] = {3600, 9000, 17100, 34560, 50 * 86400};  // 1, 2.5, 4.75 and 9.6 hours, 50 days
    const uint8_t clocks[] = {8, 4, 2, 1};
    int seed = 20;
    for (const int seconds : idles) {
        SCOPED_TRACE(seconds);
        ASSERT_TRUE(bed.Idle(seconds, 600000)) << bed.Log();
        clock += seconds;
        for (const uint8_t mhz : clocks) {
            SCOPED_TRACE(static_cast<int>(mhz));
            ASSERT_TRUE(host.Hello(mhz));
            const std::vector<PortAccess> frame = FullFrame(seed++);
            ASSERT_EQ(host.Send(PayloadsFor(translator, frame, clock)), "");
            session.insert(session.end(), frame.begin(), frame.end());
        }
    }
    EXPECT_EQ(bed.Stop(), 0) << "3: the bed's recording holds a fault; 4: the board's receiver lost a byte\n"
                             << bed.Log();
    const std::vector<PortAccess> pins = bed.Pins();
    EXPECT_EQ(BytesOf(pins), BytesOf(session));
    const ControllerModel shown = PanelAfter(pins), drawn = PanelAfter(session);
    EXPECT_EQ(shown.State(), drawn.State()) << shown.StateText() << "\n" << drawn.StateText();
    EXPECT_TRUE(shown.Visible() == drawn.Visible());
    if (!::testing::Test::HasFailure()) std::filesystem::remove_all(folder);
}

}  // namespace
