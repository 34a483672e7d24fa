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

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bridge/protocol.hpp"
#include "decoder/link_decoder.hpp"
#include "tools/simboard/host_stub.hpp"
#include "trace/trace_format.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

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
        const std::string program = C350_SIMBOARD;
        std::vector<std::string> args = {program,        "--link",      link.string(), "--ready", ready.string(),
                                         "--trace",      trace.string(), "--replug-ms", "200"};
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
        ASSERT_TRUE(WaitFor(ready, 10));
    }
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

    fs::path dir, link, ready, trace;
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

    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    pid = -1;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(fs::exists(link));

    const TraceContents contents = ReadTraceFile(trace.string());
    ASSERT_TRUE(contents.Error.empty()) << contents.Error;
    EXPECT_EQ(contents.TicksPerSecond, 16000000u);
    ASSERT_TRUE(contents.Timed());
    std::vector<std::string> bytes;
    for (const LinkItem& item : DecodeLink(contents.Accesses, 0x378).Items) {
        if (item.IsByte()) bytes.push_back(Describe(item));
    }
    EXPECT_EQ(bytes, (std::vector<std::string>{"C 01", "C 02", "C 03"}));
}

}  // namespace
