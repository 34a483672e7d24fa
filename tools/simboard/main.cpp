// c350simboard: the bridge board in a simulator, its UART on a pseudo-terminal, its pins
// recorded as a trace the virtual panel reads. tools/simboard/README.md gives the controls.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "board.hpp"
#include "trace/trace_format.hpp"

namespace {

volatile sig_atomic_t stopRequested = 0, resetRequested = 0, unplugRequested = 0;

void OnSignal(int signal) {
    if (signal == SIGUSR1) {
        resetRequested = 1;
    } else if (signal == SIGUSR2) {
        unplugRequested = 1;
    } else {
        stopRequested = 1;
    }
}

struct Options {
    std::string Firmware = C350_FIRMWARE_ELF;
    std::string Link;
    std::string Ready;
    std::string Trace;
    int ReplugMs = 500;
};

void Usage() {
    std::fprintf(stderr,
                 "usage: c350simboard --link PATH [--trace OUT.trace] [--ready FILE] [--replug-ms N] [--firmware ELF]\n"
                 "  SIGTERM/SIGINT: stop and write the trace; SIGUSR1: reset button; SIGUSR2: unplug, and plug\n"
                 "  in again after --replug-ms (500) with the power off meanwhile\n");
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
            options.Firmware = value;
        } else if (arg == "--replug-ms") {
            options.ReplugMs = std::atoi(value.c_str());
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

    bool Open(const std::string& link, std::string& error) {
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
        Slave = Master = -1;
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
    board->SetRealTimeSleep(true);
    struct sigaction action{};
    action.sa_handler = OnSignal;
    for (int signal : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2}) sigaction(signal, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    Pty pty;
    if (!pty.Open(options.Link, error) || !WriteReady(options.Ready, options.Link)) {
        std::fprintf(stderr, "c350simboard: %s\n", error.empty() ? "cannot write the ready file" : error.c_str());
        pty.Close(options.Link);
        return 1;
    }
    std::fprintf(stderr, "c350simboard: %s is the board's serial port\n", options.Link.c_str());

    uint8_t buffer[4096];
    unsigned steps = 0;
    while (!stopRequested) {
        if (resetRequested) {
            resetRequested = 0;
            board->Reset();
        }
        if (unplugRequested) {
            unplugRequested = 0;
            pty.Close(options.Link);
            std::this_thread::sleep_for(std::chrono::milliseconds(options.ReplugMs));
            board->PowerCycle();
            if (!pty.Open(options.Link, error) || !WriteReady(options.Ready, options.Link)) {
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
        if (board->Queued() < sizeof buffer) {
            const ssize_t got = read(pty.Master, buffer, sizeof buffer);
            if (got > 0) board->Send(std::vector<uint8_t>(buffer, buffer + got));
        }
        const std::vector<uint8_t> out = board->TakeOutput();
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

    int status = 0;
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
