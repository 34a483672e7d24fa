// Instruction counts for the benchmarks' budgets: a number that a busy machine cannot change.
// The program runs itself under valgrind's callgrind twice, once with a small amount of work and
// once with more of the same; the difference in instructions executed, divided by the difference
// in work, is the cost of one unit of work, free of the start-up and the set-up.
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

// The instructions executed by `program arguments...` under callgrind, or nothing when valgrind
// is missing or the run fails (the program's own output is dropped).
inline std::optional<uint64_t> InstructionsOf(const std::string& program, const std::vector<std::string>& arguments) {
    char folder[] = "/tmp/c350-count-XXXXXX";
    if (!mkdtemp(folder)) return std::nullopt;
    const std::string out = std::string(folder) + "/callgrind.out";
    std::vector<std::string> words{"valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::optional<uint64_t> count;
    const pid_t child = fork();
    if (child == 0) {
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        std::ifstream file(out);
        // callgrind's "summary:" line holds the total of its first event, Ir (instructions read).
        for (std::string line; std::getline(file, line);) {
            if (line.rfind("summary: ", 0) == 0) count = std::strtoull(line.c_str() + 9, nullptr, 10);
        }
    }
    std::remove(out.c_str());
    rmdir(folder);
    return count;
}

// Instructions per unit of work: `program mode N` run for `small` and `large` units.
inline std::optional<double> InstructionsPerUnit(const std::string& program, const std::string& mode, uint64_t small,
                                                 uint64_t large, double unitsPerStep) {
    const auto few = InstructionsOf(program, {mode, std::to_string(small)});
    const auto many = InstructionsOf(program, {mode, std::to_string(large)});
    if (!few || !many || *many <= *few) return std::nullopt;
    return static_cast<double>(*many - *few) / (static_cast<double>(large - small) * unitsPerStep);
}
