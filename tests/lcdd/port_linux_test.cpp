// The Linux platform below the module: every access handed to the module's trace, and port failures.
#include "platform/linux/port_linux.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/ppdev.h>

#include "platform/platform.hpp"
#include "tests/lcdd/test_support.hpp"
#include "tools/lcdd/module_trace.hpp"
#include "trace/trace_format.hpp"

namespace {

using namespace linux_platform;

std::vector<uint8_t> FileBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Every access is in the file as soon as it is made, with nothing to flush; a clean close
// leaves exactly what the encoder makes of the session.
TEST(LinuxPlatform, TraceHoldsEveryAccessAtOnceAndIsTheEncodersBytesWhenClosed) {
    const std::string path = ::testing::TempDir() + "platform.trace";
    std::ofstream(path) << "an earlier session's trace";
    FakeSystem system;
    ASSERT_EQ(Open({}, lcdd::RecordInTrace), "");
    ASSERT_EQ(lcdd::OpenTrace(path), "");
    BeginCall(7);
    platform::WritePort(0x378, 0x0E);
    platform::Wait(2000);
    const std::vector<PortAccess> first = {{AccessKind::Mark, 0, 0, 7}, {AccessKind::Write, 0x0E, 0, 0x378},
                                           {AccessKind::Wait, 0, 0, 2000}};
    // Timed in nanoseconds; the fake clock moves on a microsecond at every reading.
    const auto ticks = [](std::size_t count) {
        std::vector<uint64_t> t;
        for (std::size_t i = 1; i <= count; ++i) t.push_back(i * 1000);
        return t;
    };
    const TraceContents open = DecodeTrace(FileBytes(path));  // while still open
    EXPECT_EQ(open.Error, "");
    EXPECT_EQ(open.Accesses, first);
    EXPECT_EQ(open.Ticks, ticks(first.size()));
    EXPECT_EQ(open.Flags & TraceFinished, 0u);

    platform::ReadPort(0x220);
    for (int i = 0; i < 1'100'000; ++i) platform::WritePort(0x37A, static_cast<uint8_t>(i));  // past a 16 MiB view
    Close();
    lcdd::CloseTrace();
    std::vector<PortAccess> all = first;
    all.push_back({AccessKind::Read, 0, 0, 0x220});
    for (int i = 0; i < 1'100'000; ++i) all.push_back({AccessKind::Write, static_cast<uint8_t>(i), 0, 0x37A});
    EXPECT_EQ(FileBytes(path),
              EncodeTrace(all, ticks(all.size()), TraceHeader{.TicksPerSecond = 1'000'000'000, .Flags = TraceFinished}));
    EXPECT_EQ(system.Calls, std::vector<std::string>{"sleep 2000"});  // trace only: no port reached
}

// LCDd under a file size limit (ulimit -f), SIGXFSZ at its default action, which ends the
// process: the recording stops at the limit and says so once, and the session goes on.
TEST(LinuxPlatform, AFileSizeLimitStopsTheTraceAndNotLcdd) {
    const std::string path = ::testing::TempDir() + "limited.trace";
    std::remove(path.c_str());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_DFL);
        const rlimit limit{(16 << 20) + 4096, (16 << 20) + 4096};  // one 16 MiB view, not two
        setrlimit(RLIMIT_FSIZE, &limit);
        FakeSystem system;
        if (!Open({}, lcdd::RecordInTrace).empty() || !lcdd::OpenTrace(path).empty()) _exit(2);
        for (int i = 0; i < 1'100'000; ++i) platform::WritePort(0x37A, static_cast<uint8_t>(i));
        const std::string said = EndCall().IoError;
        if (said.find("file size limit") == std::string::npos) _exit(3);
        for (int i = 0; i < 1000; ++i) platform::WritePort(0x37A, 0);
        if (!EndCall().IoError.empty()) _exit(4);  // said once
        Close();
        lcdd::CloseTrace();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                : "exit " + std::to_string(WEXITSTATUS(status)));
    const TraceContents trace = ReadTraceFile(path);
    EXPECT_EQ(trace.Error, "");
    EXPECT_EQ(trace.Accesses.size(), ((16u << 20) - 32) / 16);
    EXPECT_EQ(trace.Flags, TraceFinished | TraceStoppedOnError);
    std::remove(path.c_str());
}

TEST(LinuxPlatform, PortFailuresAreKeptForOneReport) {
    FakeSystem system;
    ASSERT_EQ(Open({.Mode = PortMode::Ppdev, .Device = "/dev/parport1", .PortBase = 0x378}), "");
    platform::WritePort(0x379, 1);  // ppdev has no way to write the status register
    platform::WritePort(0x37B, 1);
    EXPECT_EQ(EndCall().IoError, "ppdev reaches only the data and control registers, not port 0x379");
    EXPECT_EQ(EndCall().IoError, "");
    Close();
    EXPECT_EQ(system.Calls, (std::vector<std::string>{"open /dev/parport1", "PPCLAIM", "PPRELEASE", "close"}));

    ASSERT_EQ(Open({.Mode = PortMode::Ioperm, .PortBase = 0x3BC}), "");
    platform::ReadPort(0x220);  // no delay reads asked for, so no access to 0x220
    platform::WritePort(0x3BE, 2);
    EXPECT_EQ(EndCall().IoError, "no access to port 0x220");
    Close();
    EXPECT_EQ(system.PortTraffic(), std::vector<std::string>{"outb 0x3BE 02"});
}

TEST(LinuxPlatform, RaisedErrorIsHandedOverOnce) {
    const CallOutcome outcome = CallDriver(1, [] { platform::RaiseError("'$37G' is not a valid integer value"); });
    EXPECT_EQ(outcome.RaisedError, "'$37G' is not a valid integer value");
    EXPECT_EQ(EndCall().RaisedError, "");
}

}  // namespace
