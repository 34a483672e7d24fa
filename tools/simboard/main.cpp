// c350simboard: the bridge board in a simulator, its UART on a pseudo-terminal, its pins
// recorded as a trace the virtual panel reads. tools/simboard/README.md gives the controls.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "board.hpp"
#include "trace/trace_format.hpp"

namespace {

volatile sig_atomic_t stopRequested = 0, resetRequested = 0, unplugRequested = 0, freezeRequested = 0;
volatile sig_atomic_t idleSeconds = 0;  // asked for, not yet begun

// The controls beyond the usual signals, real-time ones so that one carries a number.
int IdleSignal() { return SIGRTMIN; }
int FreezeSignal() { return SIGRTMIN + 1; }

void OnSignal(int signal, siginfo_t* info, void*) {
    if (signal == SIGUSR1) {
        resetRequested = 1;
    } else if (signal == SIGUSR2) {
        unplugRequested = 1;
    } else if (signal == IdleSignal()) {
        idleSeconds = info->si_value.sival_int > 0 ? info->si_value.sival_int : 0;
    } else if (signal == FreezeSignal()) {
        freezeRequested = 1;
    } else {
        stopRequested = 1;
    }
}

struct Options {
    std::string Firmware = C350_FIRMWARE_ELF;
    std::string Link;
    std::string Ready;
    std::string Trace;
    std::string Bootloader = C350_OPTIBOOT_HEX;  // an Uno's or a Nano's; none: the program starts at once
    std::string Flash;
    int ReplugMs = 500;
    int LatencyMs = 1;
    int UdevMs = 0;
};

void Usage() {
    std::fprintf(stderr,
                 "usage: c350simboard --link PATH [--trace OUT.trace] [--ready FILE] [--replug-ms N] [--firmware ELF|none]\n"
                 "                    [--bootloader optiboot|HEX|none] [--flash OUT.bin] [--latency-ms N] [--udev-ms N]\n"
                 "  SIGTERM/SIGINT: stop and write the trace; SIGUSR1: reset button; SIGUSR2: unplug, and plug\n"
                 "  in again after --replug-ms (500) with the power off meanwhile; SIGRTMIN with a value (sigqueue):\n"
                 "  that many seconds of quiet line, run as fast as the simulator goes; SIGRTMIN+1: the processor\n"
                 "  hangs until the next reset. Each open of the port resets\n"
                 "  the board (DTR), which runs the bootloader (default optiboot: the bed's build of it); --firmware\n"
                 "  none: an erased flash, for a flasher; --flash writes the flash at the end; --latency-ms: the\n"
                 "  USB-serial chip's latency timer (1); --udev-ms: the new device is root's alone this long\n"
                 "  before it is root:dialout 0660, as udev makes a USB-serial device (0: at once)\n");
}

bool Parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return false;
        const std::string value = argv[++i];
        if (arg == "--link") {
            options.Link = value;
        } else if (arg == "--ready") {
            options.Ready = value;
        } else if (arg == "--trace") {
            options.Trace = value;
        } else if (arg == "--firmware") {
            options.Firmware = value == "none" ? "" : value;
        } else if (arg == "--replug-ms") {
            options.ReplugMs = std::atoi(value.c_str());
        } else if (arg == "--bootloader") {
            options.Bootloader = value == "optiboot" ? C350_OPTIBOOT_HEX : value == "none" ? "" : value;
        } else if (arg == "--flash") {
            options.Flash = value;
        } else if (arg == "--latency-ms") {
            options.LatencyMs = std::atoi(value.c_str());
        } else if (arg == "--udev-ms") {
            options.UdevMs = std::atoi(value.c_str());
        } else {
            return false;
        }
    }
    return !options.Link.empty();
}

// The pseudo-terminal: its master here, its slave behind the link. A slave descriptor is kept
// open so that the master reads no hang-up between the host's opens.
struct Pty {
    int Master = -1;
    int Slave = -1;
    int Opens = -1;  // inotify: each open of the slave by the PC's side raises DTR, which resets the board

    // The device as udev leaves a USB-serial one: root:dialout 0660, so that a program in group
    // dialout (LCDd with the package's drop-in) opens it. Only root can give it away; another
    // user's bed keeps the pseudo-terminal its own (README).
    void GiveToDialout() {
        GivenToDialoutAt.reset();
        const group* dialout = getgrnam("dialout");
        if (getuid() != 0 || dialout == nullptr) return;
        if (chown(Name.c_str(), 0, dialout->gr_gid) != 0 || chmod(Name.c_str(), 0660) != 0) {
            std::fprintf(stderr, "c350simboard: cannot give %s to root:dialout: %s\n", Name.c_str(), std::strerror(errno));
        }
    }

    bool Open(const std::string& link, std::string& error, int udevMs) {
        Master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (Master < 0 || grantpt(Master) != 0 || unlockpt(Master) != 0) {
            error = std::string("pseudo-terminal: ") + std::strerror(errno);
            return false;
        }
        const char* name = ptsname(Master);
        Slave = open(name, O_RDWR | O_NOCTTY);
        if (Slave < 0) {
            error = std::string("pseudo-terminal slave: ") + std::strerror(errno);
            return false;
        }
        termios raw{};
        tcgetattr(Slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(Slave, TCSANOW, &raw);
        Name = name;
        if (udevMs > 0) {
            chmod(name, 0600);  // as the kernel makes the node, before udev's rule
            GivenToDialoutAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(udevMs);
        } else {
            GiveToDialout();
        }
        Opens = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (Opens < 0 || inotify_add_watch(Opens, name, IN_OPEN) < 0) {
            error = std::string("watching the port's opens: ") + std::strerror(errno);
            return false;
        }
        unlink(link.c_str());
        if (symlink(name, link.c_str()) != 0) {
            error = "link " + link + ": " + std::strerror(errno);
            return false;
        }
        return true;
    }
    void Close(const std::string& link) {
        unlink(link.c_str());
        if (Slave >= 0) close(Slave);
        if (Master >= 0) close(Master);
        if (Opens >= 0) close(Opens);
        Slave = Master = Opens = -1;
        HostOpened = false;
    }
    bool HostOpened = false;  // by the PC's side, since the port appeared
    std::string Name;         // the slave's device
    std::optional<std::chrono::steady_clock::time_point> GivenToDialoutAt;  // udev's rule, still to come
    // Whether the PC's side has opened the port since the last look.
    bool Opened() {
        alignas(inotify_event) char events[4096];
        bool opened = false;
        ssize_t got;
        while ((got = read(Opens, events, sizeof events)) > 0) {
            for (ssize_t at = 0; at < got;) {
                const inotify_event* event = reinterpret_cast<const inotify_event*>(events + at);
                opened = opened || (event->mask & IN_OPEN);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        HostOpened = HostOpened || opened;
        return opened;
    }
    // The speed the PC's side set for the port (0 when it cannot be told).
    uint32_t Speed() const {
        termios now{};
        if (tcgetattr(Master, &now) != 0) return 0;
        static const struct {
            speed_t Code;
            uint32_t Baud;
        } speeds[] = {{B9600, 9600},       {B19200, 19200},     {B38400, 38400},     {B57600, 57600},
                      {B115200, 115200},   {B230400, 230400},   {B460800, 460800},   {B500000, 500000},
                      {B576000, 576000},   {B921600, 921600},   {B1000000, 1000000}, {B1152000, 1152000},
                      {B1500000, 1500000}, {B2000000, 2000000}, {B2500000, 2500000}, {B3000000, 3000000}};
        for (const auto& s : speeds) {
            if (s.Code == cfgetispeed(&now)) return s.Baud;
        }
        return 0;
    }
};

bool WriteReady(const std::string& path, const std::string& link) {
    if (path.empty()) return true;
    const std::string temporary = path + ".part";
    FILE* file = std::fopen(temporary.c_str(), "w");
    if (!file) return false;
    std::fprintf(file, "%s\n", link.c_str());
    std::fclose(file);
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!Parse(argc, argv, options)) {
        Usage();
        return 2;
    }
    std::string error;
    std::unique_ptr<Board> board = Board::Load(options.Firmware, 16000000, error);
    if (!board) {
        std::fprintf(stderr, "c350simboard: %s\n", error.c_str());
        return 1;
    }
    if (!options.Bootloader.empty()) {
        error = board->LoadBootloader(options.Bootloader);
        if (!error.empty()) {
            std::fprintf(stderr, "c350simboard: %s\n", error.c_str());
            return 1;
        }
    }
    board->SetRealTimeSleep(true);
    // The recording grows by 17 accesses a byte the board clocks out: ten minutes of LCDd are tens
    // of millions. Room for them is set aside at the start (the system gives the pages only as they
    // are written), so that the recording never moves itself while the board runs: a vector that
    // doubles copies all it holds, a pause of up to a second at that size, and the bed falls that
    // far behind the wall's clock.
    constexpr std::size_t ReservedAccesses = std::size_t{1} << 27;
    board->Pins.Accesses.reserve(ReservedAccesses);
    board->Pins.Cycles.reserve(ReservedAccesses);
    board->SetReturnLatency(uint64_t{board->Frequency()} / 1000 * static_cast<uint64_t>(std::max(0, options.LatencyMs)));
    struct sigaction action{};
    action.sa_sigaction = OnSignal;
    action.sa_flags = SA_SIGINFO;
    for (int signal : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2, IdleSignal(), FreezeSignal()}) sigaction(signal, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    Pty pty;
    if (!pty.Open(options.Link, error, options.UdevMs) || !WriteReady(options.Ready, options.Link)) {
        std::fprintf(stderr, "c350simboard: %s\n", error.empty() ? "cannot write the ready file" : error.c_str());
        pty.Close(options.Link);
        return 1;
    }
    std::fprintf(stderr, "c350simboard: %s is the board's serial port\n", options.Link.c_str());

    uint8_t buffer[4096];
    unsigned steps = 0;
    bool frozen = false;
    uint64_t toFrozen = 0;  // bytes the host sent while the processor hung: taken by no one
    while (!stopRequested) {
        if (resetRequested) {
            resetRequested = 0;
            frozen = false;
            board->Reset();
        }
        if (freezeRequested) {
            freezeRequested = 0;
            frozen = true;
            std::fprintf(stderr, "c350simboard: the processor hangs until the next reset\n");
        }
        if (idleSeconds && !frozen) {
            // The host has nothing on the way (else the quiet is over before it began).
            const int seconds = idleSeconds;
            idleSeconds = 0;
            const uint64_t before = board->Cycle();
            const auto wallBefore = std::chrono::steady_clock::now();
            auto lineQuiet = [&] {
                pollfd in{pty.Master, POLLIN, 0};
                return !stopRequested && !resetRequested && !unplugRequested && poll(&in, 1, 0) == 0;
            };
            const bool running = lineQuiet() && board->Idle(uint64_t{board->Frequency()} * static_cast<uint64_t>(seconds), lineQuiet);
            const double done = static_cast<double>(board->Cycle() - before) / board->Frequency();
            std::fprintf(stderr, "c350simboard: idled %.0f s of %d (%.1f s on the wall)\n", done, seconds,
                         std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count());
            if (!running) {
                std::fprintf(stderr, "c350simboard: the simulated processor stopped\n");
                break;
            }
        }
        if (frozen) {
            // A hung processor: no instruction runs, the line's bytes go nowhere; an open of the
            // port (DTR), the reset button or an unplug starts it again.
            pollfd wait{pty.Master, POLLIN, 0};
            poll(&wait, 1, 20);
            const ssize_t got = read(pty.Master, buffer, sizeof buffer);
            if (got > 0) toFrozen += static_cast<uint64_t>(got);
            if (pty.Opened()) {
                tcflush(pty.Slave, TCIFLUSH);
                frozen = false;
                board->Reset();
            }
            if (unplugRequested) frozen = false;
            idleSeconds = 0;  // a hung processor idles nothing
            continue;
        }
        if (unplugRequested) {
            unplugRequested = 0;
            pty.Close(options.Link);
            std::this_thread::sleep_for(std::chrono::milliseconds(options.ReplugMs));
            board->PowerCycle();
            if (!pty.Open(options.Link, error, options.UdevMs) || !WriteReady(options.Ready, options.Link)) {
                std::fprintf(stderr, "c350simboard: %s\n", error.c_str());
                break;
            }
        }
        if (!board->Step()) {
            std::fprintf(stderr, "c350simboard: the simulated processor stopped\n");
            break;
        }
        // The line is looked at every few hundred instructions, not every one.
        if (++steps % 256 != 0 && !board->Sleeping()) continue;
        if (pty.GivenToDialoutAt && std::chrono::steady_clock::now() >= *pty.GivenToDialoutAt) pty.GiveToDialout();
        if (pty.Opened()) {
            // DTR resets the board; what it said before the open never reached a PC (the
            // USB-serial chip's driver drops it), so the PC's side is given none of it either.
            tcflush(pty.Slave, TCIFLUSH);
            board->TakeOutput();
            board->Reset();
        }
        if (board->Queued() < sizeof buffer) {
            const ssize_t got = read(pty.Master, buffer, sizeof buffer);
            if (got > 0) board->Send(std::vector<uint8_t>(buffer, buffer + got), pty.Speed());
        }
        // What the board says before any program has opened the port reaches no PC (at a later
        // open, the open's flush drops what came meanwhile).
        std::vector<uint8_t> out = board->TakeOutput();
        if (!pty.HostOpened) out.clear();
        std::size_t done = 0;
        while (done < out.size()) {
            const ssize_t wrote = write(pty.Master, out.data() + done, out.size() - done);
            if (wrote > 0) {
                done += static_cast<std::size_t>(wrote);
            } else if (errno == EAGAIN) {
                pollfd wait{pty.Master, POLLOUT, 0};
                poll(&wait, 1, 10);
                if (stopRequested) break;
            } else {
                break;  // nobody reads: what the board sends is lost, as on a line with no PC
            }
        }
    }
    pty.Close(options.Link);
    board->Pins.Flush();
    if (!options.Flash.empty()) {
        const std::vector<uint8_t> flash = board->Flash();
        FILE* file = std::fopen(options.Flash.c_str(), "wb");
        if (!file || std::fwrite(flash.data(), 1, flash.size(), file) != flash.size() || std::fclose(file) != 0) {
            std::fprintf(stderr, "c350simboard: cannot write %s\n", options.Flash.c_str());
            return 1;
        }
    }

    // The line as the board met it: a byte lost is a fault of the firmware (or of the line).
    const Board::LineFigures& line = board->Line();
    std::fprintf(stderr,
                 "c350simboard: %llu bytes received, %llu lost, %llu of noise from another speed (%llu lost); longest wait "
                 "for a read %llu cycles (2 byte times: %llu; at %X after %X); %llu clock edges while the panel was held in reset\n",
                 static_cast<unsigned long long>(line.Received), static_cast<unsigned long long>(line.Lost),
                 static_cast<unsigned long long>(line.Garbled), static_cast<unsigned long long>(line.NoiseLost),
                 static_cast<unsigned long long>(line.LongestGap),
                 static_cast<unsigned long long>(2 * board->ByteCycles()), line.LongestGapPc, line.LongestGapFromPc,
                 static_cast<unsigned long long>(line.EdgesHeldInReset));
    std::fprintf(stderr, "c350simboard: the simulation ran at most %.1f ms behind the wall's clock\n",
                 Board::LongestBehindWallMs());
    if (toFrozen) {
        std::fprintf(stderr, "c350simboard: %llu bytes reached the processor while it hung\n",
                     static_cast<unsigned long long>(toFrozen));
    }
    // Whether the board went through its bootloader: a test of a reopen or a flashing can say so.
    const Board::BootFigures& boot = board->Boot();
    if (board->HasBootloader()) {
        std::fprintf(stderr,
                     "c350simboard: the bootloader's waits: %llu (%.1f s in all); the program's starts from it: %llu\n",
                     static_cast<unsigned long long>(boot.Waits),
                     static_cast<double>(boot.WaitCycles) / board->Frequency(),
                     static_cast<unsigned long long>(boot.Starts));
    }
    int status = 0;
    if (line.Lost) {
        std::fprintf(stderr, "c350simboard: the board's receiver lost bytes\n");
        status = 4;
    }
    std::string note = "c350simboard: the bridge board's pins in a simulator, read as the parallel port";
    for (const std::string& fault : board->Pins.Faults) {
        std::fprintf(stderr, "c350simboard: %s\n", fault.c_str());
        note += "\n" + fault;
        status = 3;
    }
    if (!options.Trace.empty()) {
        TraceHeader header;
        header.TicksPerSecond = board->Frequency();
        header.Flags = TraceFinished;
        header.Note = note;
        const std::string written =
            WriteTraceFile(options.Trace, EncodeTrace(board->Pins.Accesses, board->Pins.Cycles, header));
        if (!written.empty()) {
            std::fprintf(stderr, "c350simboard: %s\n", written.c_str());
            status = 1;
        }
    }
    return status;
}
