// A session as a Value Change Dump of the panel's connector, for a logic analyzer's software
// (PulseView, sigrok-cli, GTKWave): one wire per pin the driver drives (connector.hpp), at the
// level the pin shows, with the port's inversions applied.
//
// The writer follows the port registers through the trace's accesses in one pass and writes
// each pin's changes. It decodes no byte: a logic analyzer's own decoders do that from the
// wires, and the virtual panel's from the accesses (decoder/link_decoder.hpp).
//
// Time runs by the trace's own clock when it has one (a version 2 trace with its ticks per
// second), in the coarsest power-of-ten unit that keeps every tick, from the first record.
// Otherwise it is modelled as the statistics model it: 1 us per port access, reads and writes,
// a wait its own length and a mark none; the file's unit is then 1 us. Accesses that never
// reached the port (AccessFaulted) change nothing and take no modelled time. Values before a
// register's first write are `x`. Two accesses that change a wire never share a time: a clock
// too coarse to tell them apart would hide the edge between them, so the later one is moved
// one unit on.
#pragma once
#include <cstdint>
#include <memory>
#include <ostream>

#include "trace/trace_format.hpp"

enum class VcdTime : uint8_t { Modelled, TraceClock };

// Writes the whole file to `out` (check its state afterwards) and says which time it used.
VcdTime WriteVcd(std::ostream& out, const TraceContents& trace, uint32_t portBase);

// The same an access at a time, for a trace read as it streams. `ticksPerSecond` 0: the trace
// has no clock, and time is modelled.
class VcdWriter {
public:
    VcdWriter(std::ostream& out, uint64_t ticksPerSecond, uint32_t portBase);
    ~VcdWriter();
    VcdWriter(const VcdWriter&) = delete;
    VcdWriter& operator=(const VcdWriter&) = delete;
    void Access(const PortAccess& access, uint64_t ticks);
    VcdTime Finish();  // the closing time; then check `out`

private:
    struct State;
    std::unique_ptr<State> state_;
};
