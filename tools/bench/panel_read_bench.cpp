// `make bench`, natively: c350panel reading generated traces of 256 MB and 1.5 GB (a power-up
// and frames of the whole glass, as the monitor records them) into pictures, the animation and
// the summary: its read speed (the trace's size over the run's wall time) and its peak resident
// memory, as a process of its own (wait4's figure). The bound held: 128 MB whatever the size.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/generated_trace.hpp"
#include "tools/bench/bench_figures.hpp"

extern char** environ;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: panel_read_bench C350PANEL\n");
        return 2;
    }
    constexpr long BoundMb = 128;
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("c350panel-bench-" + std::to_string(getpid()));
    bool withinBound = true;
    for (const uint64_t megabytes : {uint64_t{256}, uint64_t{1536}}) {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        const std::string trace = (dir / "generated.trace").string(), out = (dir / "out").string();
        if (const std::string error = WriteGeneratedTrace(trace, megabytes << 20); !error.empty()) {
            std::fprintf(stderr, "panel_read_bench: %s\n", error.c_str());
            return 1;
        }
        const double size = static_cast<double>(std::filesystem::file_size(trace)) / (1 << 20);
        std::string tool = argv[1], outFlag = "--out";
        std::vector<char*> arguments = {tool.data(), const_cast<char*>(trace.c_str()), outFlag.data(),
                                        const_cast<char*>(out.c_str()), nullptr};
        const double start = Seconds();
        pid_t child = 0;
        posix_spawn_file_actions_t quiet;  // its report of what it wrote is not the bench's
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
        const int spawned = posix_spawn(&child, tool.c_str(), &quiet, nullptr, arguments.data(), environ);
        posix_spawn_file_actions_destroy(&quiet);
        if (spawned != 0) return 1;
        int status = 0;
        rusage usage{};
        if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "panel_read_bench: c350panel failed on %s\n", trace.c_str());
            return 1;
        }
        const double seconds = Seconds() - start;
        const long peakMb = usage.ru_maxrss / 1024;
        std::printf("c350panel reading a trace of %.0f MB (to pictures, animation, summary): %.0f MB/s, peak resident "
                    "memory %ld MB (bound %ld MB)\n",
                    size, size / seconds, peakMb, BoundMb);
        withinBound = withinBound && peakMb <= BoundMb;
    }
    std::filesystem::remove_all(dir);
    return withinBound ? 0 : 1;
}
