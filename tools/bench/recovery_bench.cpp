// The time a hung board takes to show the picture again: the real firmware in the simulation
// bed (tools/simboard) behind the bridge, as LCDd's Device= has it. The board's processor hangs
// mid-session (the bed's SIGRTMIN+1); the next frame the host draws finds no answer, the bridge
// gives up on the board after its timeouts and three hellos, opens the port again (DTR resets
// the board, which then runs optiboot for 1.4 s) and replays the picture. Measured on the wall,
// since the bed holds the simulated board to it: a figure, not judged, since a busy machine holds
// the bed back. The goal: the picture whole within 5 s of the board's new start. The bridge's
// tests judge the recovery itself.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "bridge/host/bridge.hpp"
#include "bridge/host/host_thread.hpp"
#include "bridge/host/serial_posix.hpp"
#include "tests/bridge/session.hpp"
#include "tests/bridge/sim_bed.hpp"

namespace {

constexpr double BackWithinSeconds = 5;  // of the board's new start: the goal

// When `done` first holds, on HostNow's clock; 0 when not within `seconds`.
double When(const std::function<bool()>& done, double seconds) {
    const double end = HostNow() + seconds;
    while (!done()) {
        if (HostNow() >= end) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return HostNow();
}

}  // namespace

int main() {
    char folder[] = "/tmp/c350-recovery-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    SimBed bed(folder);
    if (!bed.Running()) {
        std::fprintf(stderr, "recovery_bench: the simulation bed did not start\n");
        return 1;
    }
    PosixSerialLine line;
    double clock = 1000;
    {
        Bridge bridge(line, {.Device = bed.Link()});
        if (!When([&] { return bridge.State().Connected; }, 10)) {
            std::fprintf(stderr, "recovery_bench: no board: %s\n", bridge.StateLine().c_str());
            return 1;
        }
        Feed(bridge, DriverSession(), clock);
        bridge.Drain(20000);
        bed.Freeze();
        const double frozen = HostNow();
        Feed(bridge, FullFrame(3), clock);
        const double reset = When([&] { return bridge.State().Resets == 1; }, 20);
        const double back = When([&] { return bridge.State().Reconnects == 1 && bridge.Drain(0); }, 20);
        if (!reset || !back) {
            std::fprintf(stderr, "recovery_bench: the picture did not come back: %s\n", bridge.StateLine().c_str());
            return 1;
        }
        std::printf("a hung board (its processor stopped mid-session, then a frame drawn): reset through its port "
                    "%.2f s after the frame (three timeouts and three hellos), the picture whole again %.2f s after "
                    "that (optiboot's 1.4 s and the replay; goal %.0f s): %.2f s from the hang to the picture\n",
                    reset - frozen, back - reset, BackWithinSeconds, back - frozen);
    }
    bed.Stop();
    std::filesystem::remove_all(folder);
    return 0;
}
