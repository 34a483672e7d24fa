// The monitor's view of the panel: fed one port access at a time, in the host's thread, into
// the same link decoder and controller model as the virtual panel's, with running figures of
// the port's timing. Cheap per access. The window takes a snapshot under the monitor's lock,
// which copies the glass's cells and the figures and no more, and pictures and describes it
// after letting go (Visible and StateText of its Glass, StatusLines).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "decoder/controller_model.hpp"
#include "decoder/link_decoder.hpp"
#include "decoder/port_finder.hpp"
#include "trace/access_timer.hpp"
#include "trace/port_access.hpp"

// Times between two events, to the nearest 10 ns up to about 41 us (longer ones count there):
// the median costs nothing per access.
class TimeHistogram {
public:
    void Add(double seconds, uint64_t count = 1) { AddBucket(seconds * BucketsPerSecond, count); }
    bool Empty() const { return count_ == 0; }
    double Median() const;
    double Min() const { return min_ / BucketsPerSecond; }
    double Max() const { return max_ / BucketsPerSecond; }

private:
    static constexpr double BucketsPerSecond = 1e8;  // 10 ns each
    void AddBucket(double bucket, uint64_t count);
    std::array<uint64_t, 4096> buckets_{};
    uint64_t count_ = 0;
    double min_ = 0, max_ = 0;
};

struct LiveStatus {
    GlassCells Glass;              // the controller's state and the memory behind the glass
    // 64-bit counts: at a million accesses a second, 32 bits last about an hour.
    uint64_t Accesses = 0;         // port accesses that came back from the port library
    uint64_t Refused = 0;          // accesses the port library refused with an exception
    uint64_t Bytes = 0;            // command and data bytes the panel took
    uint64_t Frames = 0;           // memory writes begun: a frame or a rectangle each
    uint64_t Faults = 0;           // protocol faults in what the driver sent
    std::string LastFault;         // the last one, as the summary words it
    uint64_t OtherPortWrites = 0;  // writes to other ports than the panel's: not the driver's faults
    std::optional<double> MedianAccessSeconds, MinAccessSeconds, MaxAccessSeconds;
    std::optional<double> HalfPeriodSeconds;  // between two writes to the control register
    std::optional<double> ClockReadingSeconds;  // what reading the clock costs, where that counts
    bool ClockOncePerByte = false;               // read once a byte, not at every access
    uint64_t Pauses = 0;           // times between accesses of PauseSeconds or more, left out of the above
    double LongestPauseSeconds = 0;
};

class LivePanel final : private LinkSink {
public:
    // `ticksPerSecond` is the rate of the ticks given with each access (0: no timing).
    explicit LivePanel(uint64_t ticksPerSecond) { SetTicksPerSecond(ticksPerSecond); }

    // One access that completed. The port is found from the writes as the virtual panel finds
    // it (decoder/port_finder.hpp).
    void Access(const PortAccess& access, uint64_t ticks);
    void Refused() { ++refused_; }
    // The rate may be refined while the session runs.
    void SetTicksPerSecond(uint64_t ticksPerSecond) {
        secondsPerTick_ = ticksPerSecond ? 1 / static_cast<double>(ticksPerSecond) : 0;
    }
    // A clock slow enough to read that its reading is part of every time measured: said with them.
    void SetClockReading(double seconds) { clockReading_ = seconds; }
    // Such a clock read once a byte only (access_stamps.hpp): each byte's time holds one reading.
    void SetClockOncePerByte(bool once) { oncePerByte_ = once; }

    LiveStatus Snapshot() const;

private:
    void Item(const LinkItem& item) override;
    void Fault(const LinkFault& fault) override;

    double secondsPerTick_ = 0;  // 0: no timing
    std::optional<double> clockReading_;
    PortFinder finder_;
    bool oncePerByte_ = false;
    std::optional<LinkDecoder> decoder_;
    uint32_t portBase_ = 0;
    ControllerModel model_;
    std::size_t position_ = 0;
    uint64_t accesses_ = 0, refused_ = 0, bytes_ = 0, frames_ = 0, faults_ = 0, otherPortWrites_ = 0;
    bool elsewhere_ = false;  // the access being decoded is a write to another port
    uint64_t pauses_ = 0;
    double longestPause_ = 0;
    std::string lastLinkFault_;  // only the wire's last fault is kept here; the model keeps its own
    bool lastFromModel_ = false;  // the last fault of all is the model's
    std::optional<AccessTimer> timer_;  // from the write that names the port
    TimeHistogram steps_, halves_;
};

// The window's status lines: the controller's state; the counts; the timing and the bit clock
// it gives (with the clock's own reading where it counts, and the pauses left out); the
// protocol faults. Always the same number of lines.
std::vector<std::string> StatusLines(const LiveStatus& status);
// The status lines at their longest, with `status`'s own state and clock, and the longest fault
// text the decoder words: the window is made wide enough for them, so that no later line is cut.
std::vector<std::string> WidestStatusLines(const LiveStatus& status);
