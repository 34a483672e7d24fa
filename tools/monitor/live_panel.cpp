#include "tools/monitor/live_panel.hpp"

#include <algorithm>
#include <cstdio>

#include "decoder/wire_timing.hpp"
#include "platform/parallel_port.hpp"

void TimeHistogram::AddBucket(double bucket, uint64_t count) {
    const double clamped = std::max(bucket, 0.0);
    // Clamped while a double: a pause of 43 s is 4.3e9 buckets, past what a 32-bit size_t holds.
    const double last = static_cast<double>(buckets_.size() - 1);
    buckets_[static_cast<std::size_t>(std::min(clamped + 0.5, last))] += count;
    min_ = count_ == 0 ? clamped : std::min(min_, clamped);
    max_ = count_ == 0 ? clamped : std::max(max_, clamped);
    count_ += count;
}

double TimeHistogram::Median() const {
    uint64_t seen = 0;
    for (std::size_t i = 0; i < buckets_.size(); ++i) {
        seen += buckets_[i];
        if (seen * 2 > count_) return static_cast<double>(i) / BucketsPerSecond;
    }
    return 0;
}

void LivePanel::Access(const PortAccess& access, uint64_t ticks) {
    if (access.Kind != AccessKind::Write && access.Kind != AccessKind::Read) return;
    if (!decoder_ && finder_.Access(access)) {
        portBase_ = *finder_.Base();
        decoder_.emplace(portBase_, static_cast<LinkSink&>(*this));
        timer_.emplace(parallel_port::ControlRegister(portBase_));
    }
    if (secondsPerTick_ > 0 && timer_) {
        // The driver's waits and the host's time between calls are no access's time.
        timer_->Access(
            access, ticks,
            [this](double step, uint64_t count) {
                const double seconds = step * secondsPerTick_;
                if (seconds >= PauseSeconds) {
                    ++pauses_;
                    longestPause_ = std::max(longestPause_, seconds * static_cast<double>(count));
                } else {
                    steps_.Add(seconds, count);
                }
            },
            [this](double half, uint64_t count) {
                if (half * secondsPerTick_ < PauseSeconds) halves_.Add(half * secondsPerTick_, count);
            });
    }
    ++accesses_;
    elsewhere_ = decoder_ && access.Kind == AccessKind::Write && PortBaseOf(access.Port) != portBase_;
    if (elsewhere_) ++otherPortWrites_;
    if (decoder_) decoder_->Access(access, position_);
    ++position_;
}

void LivePanel::Item(const LinkItem& item) {
    const uint64_t before = model_.Faults().Count();
    model_.Feed(item);
    if (model_.Faults().Count() != before) lastFromModel_ = true;
    if (item.IsByte()) ++bytes_;
    if (item.Kind == LinkKind::Command && item.Value == MemoryWriteCommand) ++frames_;
}

void LivePanel::Fault(const LinkFault& fault) {
    if (elsewhere_) return;  // counted with the other ports' writes, as the virtual panel does
    ++faults_;
    lastLinkFault_ = fault.What;
    lastFromModel_ = false;
}

LiveStatus LivePanel::Snapshot() const {
    LiveStatus status;
    status.Glass = model_.Glass();
    status.Accesses = accesses_;
    status.Refused = refused_;
    status.Bytes = bytes_;
    status.Frames = frames_;
    status.Faults = faults_ + model_.Faults().Count();
    status.LastFault = lastFromModel_ ? model_.Faults().Last().What : lastLinkFault_;
    status.OtherPortWrites = otherPortWrites_;
    status.Pauses = pauses_;
    status.LongestPauseSeconds = longestPause_;
    if (!steps_.Empty()) {
        status.MedianAccessSeconds = steps_.Median();
        status.MinAccessSeconds = steps_.Min();
        status.MaxAccessSeconds = steps_.Max();
    }
    if (!halves_.Empty()) status.HalfPeriodSeconds = halves_.Median();
    status.ClockReadingSeconds = clockReading_;
    status.ClockOncePerByte = oncePerByte_;
    return status;
}

namespace {

std::string Fixed(double value, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

}  // namespace

std::vector<std::string> StatusLines(const LiveStatus& s) {
    std::vector<std::string> lines;
    lines.push_back(StateText(s.Glass));
    std::string counts = std::to_string(s.Bytes) + " bytes, " + std::to_string(s.Frames) + " frames, " +
                         std::to_string(s.Accesses) + " port accesses";
    if (s.Refused > 0) counts += ", " + std::to_string(s.Refused) + " refused by the port library";
    if (s.OtherPortWrites > 0) counts += ", " + std::to_string(s.OtherPortWrites) + " writes to other ports";
    lines.push_back(counts);
    if (s.MedianAccessSeconds) {
        const auto us = [](double seconds) { return Fixed(seconds * 1e6, 2); };
        std::string timing = "median " + us(*s.MedianAccessSeconds) + " us per port access (min " +
                             us(*s.MinAccessSeconds) + ", max " + us(*s.MaxAccessSeconds) + " us";
        if (s.ClockReadingSeconds) {
            timing += s.ClockOncePerByte ? ", each byte's time with one clock reading of " + us(*s.ClockReadingSeconds) + " us"
                                         : ", each with the clock's own reading of " + us(*s.ClockReadingSeconds) + " us";
        }
        timing += ")";
        if (s.HalfPeriodSeconds && *s.HalfPeriodSeconds > 0) {
            timing += "; clock half-period " + us(*s.HalfPeriodSeconds) + " us, " +
                      Fixed(1 / (2 * *s.HalfPeriodSeconds) / 1e3, 1) + " kbit/s";
        }
        if (s.Pauses > 0) {
            timing += "; " + std::to_string(s.Pauses) + " waits of " + Fixed(PauseSeconds * 1e3, 0) +
                      " ms or more left out (longest " + Fixed(s.LongestPauseSeconds * 1e3, 0) + " ms)";
        }
        lines.push_back(timing);
    } else {
        lines.push_back("timing: not measured yet");
    }
    lines.push_back(s.Faults == 0 ? "no protocol faults"
                                  : std::to_string(s.Faults) + " protocol fault" + (s.Faults == 1 ? "" : "s") +
                                        ", the last: " + s.LastFault);
    return lines;
}

std::vector<std::string> WidestStatusLines(const LiveStatus& status) {
    // Twelve digits: eleven days of a million port accesses a second.
    constexpr uint64_t Many = 999'999'999'999;
    LiveStatus wide = status;
    wide.Bytes = wide.Frames = wide.Accesses = wide.Refused = wide.OtherPortWrites = wide.Faults = wide.Pauses = Many;
    wide.MedianAccessSeconds = wide.MinAccessSeconds = wide.MaxAccessSeconds = wide.HalfPeriodSeconds = 999.99e-6;
    wide.LongestPauseSeconds = 99'999;  // more than a day
    // The longest of the decoder's fault texts (decoder/controller_model.cpp).
    wide.LastFault = "memory write before the data format (BC), column window (15), row window (75), colour levels "
                     "(CE) was set; its pixels are dropped";
    return StatusLines(wide);
}
