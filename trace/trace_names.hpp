// Names for a recorder's traces in a folder of their own: each start makes a new file, never
// overwriting one, named by the local time it started so that sorting by name sorts by age
// and the newest is last; the oldest beyond a few are removed.
//   c350lcd-20240501-153012-345.trace   (2024-05-01, 15:30:12.345)
//   c350lcd-20240501-153012-345a.trace  (another start in the same millisecond)
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct TraceTime {
    int Year, Month, Day, Hour, Minute, Second, Millisecond;
};

// `collision` 0 for the plain name, 1 to 26 for a start in the same millisecond as others.
std::string TraceFileName(const TraceTime& time, int collision = 0);
constexpr int TraceNameCollisions = 26;
bool IsTraceFileName(std::string_view name);

// Of the trace files among `names` (any others are left alone), the oldest ones to remove so
// that `keep` remain; never `current`, the one just started. Those named in `unreadable` (empty,
// or not starting as a trace: left by a start that failed before this recorder removed such
// files) are removed as well and never count among the kept, so that they cannot push out a
// trace worth keeping.
std::vector<std::string> TracesToRemove(std::vector<std::string> names, std::size_t keep, const std::string& current,
                                        const std::vector<std::string>& unreadable = {});
