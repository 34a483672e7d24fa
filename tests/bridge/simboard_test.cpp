// The bed as the end-to-end tests use it: a separate c350simboard process, its pseudo-terminal
// behind --link, --ready, the reset button (SIGUSR1), an unplug (SIGUSR2) and the end (SIGTERM)
// with the trace it writes, read back by the decoder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bridge/protocol.hpp"
#include "decoder/link_decoder.hpp"
#include "tools/simboard/host_stub.hpp"
#include "tools/simboard/intel_hex.hpp"
#include "trace/trace_format.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

std::string FileText(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Starts `args` with its standard output and error in `log`.
pid_t Spawn(std::vector<std::string> args, const fs::path& log) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

bool WaitFor(const fs::path& path, int seconds) {
    for (int i = 0; i < seconds * 100; ++i) {
        if (fs::exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

int OpenRaw(const fs::path& link) {
    const int fd = open(link.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) return fd;
    termios raw{};
    tcgetattr(fd, &raw);
    cfmakeraw(&raw);
    cfsetspeed(&raw, B2000000);  // the board's speed: at any other, the bed's line delivers noise
    tcsetattr(fd, TCSANOW, &raw);
    return fd;
}

// Reads until `count` bytes came or two seconds passed; -1 when the line has gone.
int ReadSome(int fd, Bytes& into, std::size_t count) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (into.size() < count && std::chrono::steady_clock::now() < end) {
        pollfd wait{fd, POLLIN, 0};
        if (poll(&wait, 1, 50) <= 0) continue;
        if (wait.revents & (POLLHUP | POLLERR)) return -1;
        uint8_t buffer[256];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) return -1;
        into.insert(into.end(), buffer, buffer + got);
    }
    return static_cast<int>(into.size());
}

// The board's line comes once its bootloader has given up waiting, 1.4 s after a reset.
std::string ReadLine(int fd) {
    Bytes in;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
        if (ReadSome(fd, in, in.size() + 1) < 0) return "(line gone)";
        // A reset can cut what the board was sending: the line starts at its own start byte.
        const auto start = std::find(in.begin(), in.end(), bridge::MsgLineStart);
        const auto newline = std::find(start, in.end(), bridge::MsgLineEnd);
        if (newline != in.end()) return std::string(start + 1, newline);
    }
    return "(nothing)";
}

void WriteAll(int fd, const Bytes& bytes) { ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size())); }

Bytes Ack(uint8_t seq) {
    Bytes answer(bridge::AckLength);
    bridge::EncodeAnswer(bridge::MsgAck, seq, 0, answer.data());
    return answer;
}

class Bed : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("c350simboard-test-" + std::to_string(getpid()));
        fs::create_directories(dir);
        link = dir / "ttyBRIDGE";
        ready = dir / "ready";
        trace = dir / "board.trace";
        log = dir / "bed.log";
        std::vector<std::string> args = {C350_SIMBOARD, "--link",         link.string(), "--ready",
                                         ready.string(), "--trace",       trace.string(), "--replug-ms", "200"};
        for (const std::string& option : Options()) args.push_back(option);
        pid = Spawn(args, log);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(WaitFor(ready, 10));
    }
    virtual std::vector<std::string> Options() const { return {}; }
    void TearDown() override {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        fs::remove_all(dir);
    }
    // Hello with `seq`, then one frame clocking out `byte` as a command.
    void Session(int fd, uint8_t seq, uint8_t byte) {
        const std::string reset = ReadLine(fd);
        EXPECT_NE(reset.find("after=reset"), std::string::npos) << reset;
        WriteAll(fd, HostStub::Frame(seq, {bridge::OpHello}));
        const std::string hello = ReadLine(fd);
        EXPECT_NE(hello.find("after=hello"), std::string::npos) << hello;
        WriteAll(fd, HostStub::Frame(static_cast<uint8_t>(seq + 1),
                                     {bridge::OpDataRegister, 0x0E, bridge::OpClockOut, 1, byte}));
        Bytes reply;
        ReadSome(fd, reply, bridge::AckLength);
        EXPECT_EQ(reply, Ack(static_cast<uint8_t>(seq + 1)));
    }

    // Stops the bed; its exit code (0: its recording holds no fault and its receiver lost nothing).
    int Stop() {
        kill(pid, SIGTERM);
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::vector<std::string> TraceBytes() const {
        const TraceContents contents = ReadTraceFile(trace.string());
        EXPECT_TRUE(contents.Error.empty()) << contents.Error;
        std::vector<std::string> bytes;
        for (const LinkItem& item : DecodeLink(contents.Accesses, 0x378).Items) {
            if (item.IsByte()) bytes.push_back(Describe(item));
        }
        return bytes;
    }

    fs::path dir, link, ready, trace, log;
    pid_t pid = -1;
};

TEST_F(Bed, ResetUnplugAndTheTraceItWrites) {
    int fd = OpenRaw(link);
    ASSERT_GE(fd, 0);
    Session(fd, 0, 0x01);

    kill(pid, SIGUSR1);  // the reset button: the same line, the board starts again
    Session(fd, 10, 0x02);

    fs::remove(ready);
    kill(pid, SIGUSR2);  // the unplug: the line goes, and a new one comes
    Bytes gone;
    EXPECT_EQ(ReadSome(fd, gone, 1), -1);
    close(fd);
    ASSERT_TRUE(WaitFor(ready, 10));
    fd = OpenRaw(link);
    ASSERT_GE(fd, 0);
    Session(fd, 20, 0x03);
    close(fd);

    EXPECT_EQ(Stop(), 0) << FileText(log);
    EXPECT_FALSE(fs::exists(link));

    const TraceContents contents = ReadTraceFile(trace.string());
    ASSERT_TRUE(contents.Error.empty()) << contents.Error;
    EXPECT_EQ(contents.TicksPerSecond, 16000000u);
    ASSERT_TRUE(contents.Timed());
    EXPECT_EQ(TraceBytes(), (std::vector<std::string>{"C 01", "C 02", "C 03"}));
    // Each start went through optiboot, the bed's default as an Uno's: the first open, the reset
    // button and the open after the replug each held the board in it for its LED's flashes and
    // its watchdog's second (the power-on after the replug starts the program at once).
    EXPECT_NE(FileText(log).find("the bootloader's waits: 3 "), std::string::npos) << FileText(log);
}

// A board whose flash holds only its bootloader, as the guide's flashing finds it.
class BedBlankFlash : public Bed {
protected:
    std::vector<std::string> Options() const override {
        return {"--firmware", "none", "--flash", (dir / "flash.bin").string()};
    }
};

// The guide's command, run as a user runs it (Debian's avrdude on the board's port), puts the
// release's HEX into the flash through optiboot's self-programming, and the firmware it wrote
// then answers a session once the next open has reset the board.
TEST_F(BedBlankFlash, TheGuidesAvrdudeCommandFlashesTheReleaseHexThroughTheBootloader) {
    const fs::path output = dir / "avrdude.log";
    const pid_t avrdude = Spawn({C350_AVRDUDE, "-c", "arduino", "-p", "m328p", "-P", link.string(), "-b", "115200",
                                 "-U", std::string("flash:w:") + C350_FIRMWARE_HEX + ":i"},
                                output);
    ASSERT_GT(avrdude, 0);
    int status = 0;
    ASSERT_EQ(waitpid(avrdude, &status, 0), avrdude);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << FileText(output);

    const int fd = OpenRaw(link);
    ASSERT_GE(fd, 0);
    Session(fd, 0, 0x5A);
    close(fd);
    ASSERT_EQ(Stop(), 0) << FileText(log);
    EXPECT_EQ(TraceBytes(), std::vector<std::string>{"C 5A"});
    // avrdude's open and the session's each reset the board into the bootloader, which waited.
    EXPECT_NE(FileText(log).find("the bootloader's waits: 2 "), std::string::npos) << FileText(log);

    // The flash: erased, the bootloader where the bed put it, and the HEX where it says.
    std::vector<uint8_t> expected(32 * 1024, 0xFF);
    for (const char* path : {C350_OPTIBOOT_HEX, C350_FIRMWARE_HEX}) {
        const IntelHex hex = ReadIntelHex(path);
        ASSERT_EQ(hex.Error, "") << path;
        for (const auto& [address, value] : hex.Bytes) expected.at(address) = value;
    }
    std::ifstream file(dir / "flash.bin", std::ios::binary);
    const std::vector<uint8_t> flash{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    ASSERT_EQ(flash.size(), expected.size());
    const auto differ = std::mismatch(flash.begin(), flash.end(), expected.begin());
    EXPECT_TRUE(differ.first == flash.end())
        << "the flash differs first at 0x" << std::hex << (differ.first - flash.begin());
}

}  // namespace
