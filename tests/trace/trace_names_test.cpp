// Trace file names: sorted by name, they are sorted by when their recording started; the
// oldest beyond a few are the ones to remove, and no other file is.
#include "trace/trace_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

TEST(TraceNames, NamedByTheLocalTimeToTheMillisecond) {
    EXPECT_EQ(TraceFileName({2024, 5, 1, 15, 30, 12, 345}), "c350lcd-20240501-153012-345.trace");
    EXPECT_EQ(TraceFileName({2024, 12, 31, 9, 5, 7, 8}, 1), "c350lcd-20241231-090507-008a.trace");
    EXPECT_EQ(TraceFileName({2024, 12, 31, 9, 5, 7, 8}, 26), "c350lcd-20241231-090507-008z.trace");
}

TEST(TraceNames, SortingByNameSortsByAge) {
    // In the order they were made, collisions in one millisecond included.
    const std::vector<std::string> made = {
        TraceFileName({2023, 12, 31, 23, 59, 59, 999}), TraceFileName({2024, 1, 1, 0, 0, 0, 0}),
        TraceFileName({2024, 1, 1, 0, 0, 0, 0}, 1),     TraceFileName({2024, 1, 1, 0, 0, 0, 0}, 2),
        TraceFileName({2024, 1, 1, 0, 0, 0, 1}),        TraceFileName({2024, 1, 1, 0, 0, 10, 0}),
    };
    std::vector<std::string> sorted = made;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, made);
}

TEST(TraceNames, OnlyTheRecordersOwnNamesCount) {
    for (const char* name : {"c350lcd-20240501-153012-345.trace", "c350lcd-20240501-153012-345q.trace"}) {
        EXPECT_TRUE(IsTraceFileName(name)) << name;
    }
    for (const char* name : {"c350lcd.trace", "c350lcd-20240501-153012-34.trace", "c350lcd-20240501-153012-345.trc",
                             "c350lcd-2024050x-153012-345.trace", "c350lcd-20240501_153012-345.trace",
                             "c350lcd-20240501-153012-345A.trace", "c350lcd-20240501-153012-345ab.trace",
                             "my-c350lcd-20240501-153012-345.trace", "notes.txt"}) {
        EXPECT_FALSE(IsTraceFileName(name)) << name;
    }
}

TEST(TraceNames, TheOldestBeyondTheLastFewAreRemoved) {
    const std::string a = TraceFileName({2024, 1, 1, 0, 0, 0, 0}), b = TraceFileName({2024, 1, 2, 0, 0, 0, 0}),
                      c = TraceFileName({2024, 1, 3, 0, 0, 0, 0}), d = TraceFileName({2024, 1, 3, 0, 0, 0, 0}, 1),
                      e = TraceFileName({2024, 1, 4, 0, 0, 0, 0});
    const struct {
        std::vector<std::string> Names;
        std::size_t Keep;
        std::string Current;
        std::vector<std::string> Removed;
        std::vector<std::string> Unreadable = {};
    } cases[] = {
        {{e, c, "notes.txt", a, d, b}, 3, e, {a, b}},
        {{e, d, c}, 3, e, {}},
        {{a}, 3, a, {}},
        {{}, 3, a, {}},
        // A clock set back: the new trace sorts first, and stays.
        {{b, c, d, e, a}, 2, a, {b, c, d}},
        {{a, b, c}, 1, c, {a, b}},
        // Empty files of starts that failed go, and never push out a trace: b and c are kept.
        {{a, b, c, d, e}, 3, e, {a, d}, {d}},
        {{a, b, c, d, e}, 3, e, {c, d}, {c, d, e}},  // never the current one
    };
    for (const auto& k : cases) {
        EXPECT_EQ(TracesToRemove(k.Names, k.Keep, k.Current, k.Unreadable), k.Removed);
    }
}

}  // namespace
