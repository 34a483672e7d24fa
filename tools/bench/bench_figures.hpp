// What the benchmarks share: the time now, the median of several runs' figures, and their spread.
#pragma once
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

inline double Seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Prints `format` with the median, the least and the greatest of `values`, each times `scale`. A
// wall-clock figure is shown with its spread and never judged, since a machine busy with other work
// moves it: the budgets are counts.
inline void PrintSpread(const char* format, const std::vector<double>& values, double scale) {
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    std::printf(format, Median(values) * scale, *low * scale, *high * scale);
}
