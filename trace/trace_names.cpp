/*
 * Builds and recognizes the names of trace files and chooses old ones to delete. TraceFileName
 * writes a TraceTime as fixed-width digits with an optional collision letter, so that names sort
 * by start time. IsTraceFileName accepts exactly that shape, and TracesToRemove uses it to filter
 * a folder listing before sorting by name to find the oldest.
 */
#include "trace/trace_names.hpp"

#include <algorithm>
#include <cstdio>

namespace {

constexpr std::string_view Prefix = "c350lcd-", Suffix = ".trace";
constexpr std::string_view Shape = "dddddddd-dddddd-ddd";  // d: a digit

}  // namespace

std::string TraceFileName(const TraceTime& t, int collision) {
    char name[48];
    // Each field is reduced to its width so the name always has the shape IsTraceFileName checks:
    // month 5 and day 1 of 2024 give 20240501.
    std::snprintf(name, sizeof name, "c350lcd-%04d%02d%02d-%02d%02d%02d-%03d", t.Year % 10000, t.Month % 100,
                  t.Day % 100, t.Hour % 100, t.Minute % 100, t.Second % 100, t.Millisecond % 1000);
    std::string text = name;
    // After the plain name in sorting order: '.' sorts before any letter.
    if (collision > 0) text += static_cast<char>('a' + (collision - 1) % TraceNameCollisions);
    return text + std::string(Suffix);
}

bool IsTraceFileName(std::string_view name) {
    if (!name.starts_with(Prefix) || !name.ends_with(Suffix)) return false;
    std::string_view middle = name.substr(Prefix.size(), name.size() - Prefix.size() - Suffix.size());
    // One trailing lowercase letter is taken as a collision letter and removed before the shape is
    // compared.
    if (middle.size() == Shape.size() + 1 && middle.back() >= 'a' && middle.back() <= 'z') middle.remove_suffix(1);
    if (middle.size() != Shape.size()) return false;
    for (std::size_t i = 0; i < Shape.size(); ++i) {
        const bool digit = middle[i] >= '0' && middle[i] <= '9';
        if (Shape[i] == 'd' ? !digit : middle[i] != Shape[i]) return false;
    }
    return true;
}

std::vector<std::string> TracesToRemove(std::vector<std::string> names, std::size_t keep, const std::string& current,
                                        const std::vector<std::string>& unreadable) {
    // Names of other files and the current trace are never candidates.
    std::erase_if(names, [&](const std::string& n) { return !IsTraceFileName(n) || n == current; });
    std::vector<std::string> removed;
    std::erase_if(names, [&](const std::string& n) {
        const bool bad = std::find(unreadable.begin(), unreadable.end(), n) != unreadable.end();
        if (bad) removed.push_back(n);
        return bad;
    });
    std::sort(names.begin(), names.end());
    // With keep 3, the 2 newest others stay alongside the current trace; keep 0 is treated as 1.
    const std::size_t others = keep > 0 ? keep - 1 : 0;  // the current one is kept as well
    // After sorting the oldest come first, so every name except the last `others` is removed.
    if (names.size() > others) removed.insert(removed.end(), names.begin(), names.end() - static_cast<std::ptrdiff_t>(others));
    std::sort(removed.begin(), removed.end());
    return removed;
}
