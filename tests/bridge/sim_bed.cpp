/*
 * Runs the simulated board as a child process, working with it through files in one folder and
 * through signals. The constructor spawns it with a link device, trace, ready marker, log and
 * flash image there, then waits for the ready file. Reset, Unplug, Idle and Freeze each signal the
 * child, and Unplug removes the ready file first so WaitReturn sees the board return. Results come
 * back from the trace, the log and the flash image, and PanelBytes runs the panel tool over a
 * trace.
 */
#include "tests/bridge/sim_bed.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "tools/simboard/intel_hex.hpp"
#include "trace/trace_format.hpp"

extern char** environ;

namespace {

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Starts a program; its standard output to /dev/null when `quiet`, its standard error to `errors` if named.
int Run(std::vector<std::string> arguments, pid_t* child, bool quiet = false, const std::string& errors = "") {
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (!errors.empty()) posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int result = posix_spawn(child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return result;
}

}  // namespace

SimBed::SimBed(const std::string& folder, int replugMs)
    : link_(folder + "/ttyBRIDGE"),
      ready_path_(folder + "/ready"),
      trace_(folder + "/board.trace"),
      log_(folder + "/bed.log"),
      flash_(folder + "/flash.bin") {
    // Old marker and trace files go first, so neither the wait below nor Pins can see an earlier
    // run's.
    std::remove(ready_path_.c_str());
    std::remove(trace_.c_str());
    if (Run({C350_SIMBOARD, "--link", link_, "--trace", trace_, "--ready", ready_path_, "--replug-ms",
             std::to_string(replugMs), "--flash", flash_},
            &pid_, false, log_) != 0) {
        pid_ = -1;
        return;
    }
    // Up to 20 s for the child to write its ready file.
    ready_ = WaitReady(20000);
}

SimBed::~SimBed() {
    if (pid_ > 0) Stop();
}

bool SimBed::WaitReady(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!Exists(ready_path_)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        int status;
        // A child that has exited ends the wait early, and pid_ -1 makes Stop and the destructor
        // do nothing.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void SimBed::Reset() { kill(pid_, SIGUSR1); }

void SimBed::Unplug() {
    // With the marker gone before the signal, WaitReturn succeeds only once the child writes it
    // again.
    std::remove(ready_path_.c_str());
    kill(pid_, SIGUSR2);
}

bool SimBed::WaitReturn(int timeoutMs) { return WaitReady(timeoutMs); }

bool SimBed::Idle(int seconds, int timeoutMs) {
    const auto idled = [&] {
        std::size_t count = 0;
        const std::string log = Log();
        // Counts every "idled " in the whole log, so a new entry shows as a higher count.
        for (std::size_t at = log.find("idled "); at != std::string::npos; at = log.find("idled ", at + 1)) ++count;
        return count;
    };
    const std::size_t before = idled();
    // The seconds to idle ride along as the signal's value.
    sigqueue(pid_, SIGRTMIN, sigval{.sival_int = seconds});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (idled() == before) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::string log = Log();
    // The last "c350simboard: idled " entry must read "idled N s of N"; an idle cut short, or no
    // such entry, gives false.
    return log.find("idled " + std::to_string(seconds) + " s of " + std::to_string(seconds), log.rfind("c350simboard: idled ")) !=
           std::string::npos;
}

void SimBed::Freeze() { kill(pid_, SIGRTMIN + 1); }

int SimBed::Stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    // The exit code for a normal exit, else 128 plus the signal number, as shells report it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<PortAccess> SimBed::Pins() const { return ReadTraceFile(trace_).Accesses; }

std::string SimBed::FlashDiffersFromRelease() const {
    std::ifstream file(flash_, std::ios::binary);
    // A missing flash file reads as empty, so the first HEX address reports no flash.
    const std::vector<uint8_t> flash{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const IntelHex hex = ReadIntelHex(C350_FIRMWARE_HEX);
    if (!hex.Error.empty()) return hex.Error;
    // Only addresses the HEX defines are compared; the empty string returned after them means a
    // match.
    for (const auto& [address, value] : hex.Bytes) {
        if (address >= flash.size()) return "no flash written by the bed";
        if (flash[address] != value) {
            char where[64];
            std::snprintf(where, sizeof where, "the flash differs from the HEX first at 0x%04X", address);
            return where;
        }
    }
    return "";
}

std::string SimBed::Log() const {
    std::ifstream file(log_);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::vector<std::string> PanelBytes(const std::string& trace, const std::string& folder) {
    const std::string out = folder + "/bytes.txt";
    pid_t child;
    // The tool writes bytes.txt in the folder; a failed start comes back as one line of message in
    // place of the bytes.
    if (Run({C350_PANEL, trace, "--bytes", out}, &child, true) != 0) return {"c350panel could not be started"};
    int status = 0;
    waitpid(child, &status, 0);
    std::vector<std::string> lines;
    std::ifstream file(out);
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
}
