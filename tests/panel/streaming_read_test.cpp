// c350panel reads a trace of any length in the same small memory: the trace streams through
// it, and nothing it keeps grows with the accesses. Run as its own process (the tool's binary)
// on a trace several times the bound, its peak resident memory must stay under the bound;
// the reader that held the whole file, its accesses and their times needed about four times
// the trace's size.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "tests/generated_trace.hpp"

extern char** environ;

namespace {

TEST(StreamingRead, PeakMemoryDoesNotGrowWithTheTrace) {
    constexpr uint64_t TraceBytes = uint64_t{96} << 20;
    constexpr long BoundKb = 64 << 10;  // well below the trace's own size
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("c350panel-streaming-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string trace = (dir / "big.trace").string();
    ASSERT_EQ(WriteGeneratedTrace(trace, TraceBytes), "");

    // The sanitizers' own keeping of freed memory is no part of the tool's.
    std::vector<std::string> environment = {"ASAN_OPTIONS=quarantine_size_mb=0:detect_leaks=0"};
    for (char** e = environ; *e; ++e) {
        if (!std::string(*e).starts_with("ASAN_OPTIONS=")) environment.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string tool = C350PANEL_BINARY, out = (dir / "out").string(), bytes = (dir / "bytes.txt").string(),
                wave = "--wave", waveByte = "100000", outFlag = "--out",
                bytesFlag = "--bytes", scale = "--scale", one = "1";
    std::vector<char*> argv = {tool.data(), const_cast<char*>(trace.c_str()), outFlag.data(), out.data(),
                               bytesFlag.data(), bytes.data(), wave.data(), waveByte.data(), scale.data(), one.data(),
                               nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, tool.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
    int status = 0;
    rusage usage{};
    ASSERT_EQ(wait4(child, &status, 0, &usage), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_LT(usage.ru_maxrss, BoundKb) << "peak resident memory " << usage.ru_maxrss / 1024 << " MB on a trace of "
                                        << (TraceBytes >> 20) << " MB";
    std::printf("c350panel's peak resident memory: %ld MB on a trace of %llu MB\n", usage.ru_maxrss / 1024,
                static_cast<unsigned long long>(TraceBytes >> 20));
    if (getenv("C350_KEEP_TRACE")) return;
    EXPECT_TRUE(std::filesystem::exists(dir / "out" / "byte-100000.svg"));
    std::filesystem::remove_all(dir);
}

}  // namespace
