#include "tools/panel/session.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <iterator>

#include "controller/startup_picture.hpp"
#include "decoder/controller_model.hpp"
#include "decoder/port_finder.hpp"
#include "decoder/wire_timing.hpp"
#include "host_interface/export_table.hpp"
#include "text/hex_text.hpp"
#include "trace/access_timer.hpp"

namespace {

constexpr uint32_t InitOrdinal = OrdinalOf("LCD_Init");

std::string Fixed(double value, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// A rate of frames only for a call that sent a picture: a settings call's few bytes would give
// tens of thousands of "frames" a second.
std::string LinkText(const CallStats& call) {
    const double seconds = call.LinkSeconds();
    std::string text = "link " + Fixed(seconds * 1e3, 3) + " ms";
    if (seconds > 0 && call.PixelBytes > 0) text += " (" + Fixed(1 / seconds, 2) + " frames/s)";
    return text;
}

std::string At(std::size_t position) { return " at access " + std::to_string(position); }

// A median by counts of tick differences: exact below 2^16 ticks (22 us at 3 GHz, 66 us at
// 1 GHz), within 1 part in 4096 above, in memory that does not grow with the trace.
class TickMedian {
public:
    // `count` values of `ticks` each (to the nearest tick).
    void Add(double value, uint64_t count = 1) {
        const uint64_t ticks = static_cast<uint64_t>(std::min(value + 0.5, 1.8e19));
        count_ += count;
        if (ticks < Exact) {
            exact_[ticks] += count;
            return;
        }
        const int bits = std::bit_width(ticks);  // 17 to 64
        const uint64_t mantissa = ticks >> (bits - 1 - MantissaBits) & (Mantissa - 1);
        coarse_[static_cast<std::size_t>(bits - 17) * Mantissa + mantissa] += count;
    }
    bool Empty() const { return count_ == 0; }
    // The value at rank count/2 in order, as the middle of a sorted list gives it.
    uint64_t Median() const {
        const uint64_t rank = count_ / 2;
        uint64_t seen = 0;
        for (std::size_t i = 0; i < exact_.size(); ++i) {
            if ((seen += exact_[i]) > rank) return i;
        }
        for (std::size_t i = 0; i < coarse_.size(); ++i) {
            if ((seen += coarse_[i]) > rank) {
                const int bits = static_cast<int>(i / Mantissa) + 17;
                return (Mantissa + i % Mantissa) << (bits - 1 - MantissaBits);
            }
        }
        return 0;
    }

private:
    static constexpr uint64_t Exact = 1 << 16;
    static constexpr int MantissaBits = 12;
    static constexpr uint64_t Mantissa = 1 << MantissaBits;
    uint64_t count_ = 0;
    std::vector<uint64_t> exact_ = std::vector<uint64_t>(Exact);
    std::vector<uint64_t> coarse_ = std::vector<uint64_t>(48 * Mantissa);
};

}  // namespace

// The walk: each access is counted for its call and handed to the decoder, whose items drive
// the controller model and the frames; with a clock, its times go into the timing figures.
class SessionWalk::Builder final : public LinkSink {
public:
    Builder(uint32_t portBase, bool marked, uint64_t ticksPerSecond, SessionOutput* output)
        : marked_(marked), ticksPerSecond_(ticksPerSecond), output_(output), decoder_(portBase, *this),
          timer_(portBase + 2) {
        session_.PortBase = portBase;
    }

    void Access(const PortAccess& access, uint64_t ticks) {
        const std::size_t position = session_.Accesses++;
        now_ = ticks;
        if (ticksPerSecond_ > 0) Time(access, position, ticks);
        const bool faulted = access.Flags & AccessFaulted;
        elsewhere_ = false;
        if (access.Kind == AccessKind::Write && !faulted) {
            // A write beside the two registers (base + 1, + 3) is the driver's own fault.
            if (PortBaseOf(access.Port) != session_.PortBase) {
                CountElsewhere(access.Port, position);
            } else if (access.Port == session_.PortBase || access.Port == session_.PortBase + 2) {
                ++session_.WritesAtBase;
            }
        }
        if (!(access.Kind == AccessKind::Mark && !faulted)) {
            // A call starts at its mark (see Item); the accesses before any mark form call 0.
            if (session_.Calls.empty()) StartCall({.Number = 0, .Name = "before any call", .Start = position});
            CallStats& call = session_.Calls.back();
            if (faulted) {
                ++call.FaultedAccesses;
            } else if (access.Kind == AccessKind::Write) {
                ++call.PortWrites;
            } else if (access.Kind == AccessKind::Read) {
                ++call.PortReads;
            } else if (access.Kind == AccessKind::Wait) {
                call.WaitMs += access.Port;
            }
        }
        decoder_.Access(access, position);
    }

    void Item(const LinkItem& item) override {
        const bool command = item.Kind == LinkKind::Command;
        // A trace recorded on a real machine has no marks (the port library cannot tell one
        // host call from the next) and no waits. There a frame is taken where a memory write's
        // pixels end while the display is on, and where the display is switched on: the
        // start-up picture, the end of a power-up.
        if (!marked_ && command && pixelsSent_ && model_.State().DisplayOn) {
            Capture("memory write ending" + At(item.Position), false, FrameDelayMs, item.Position);
        }
        model_.Feed(item);
        if (command) {
            lastCommand_ = static_cast<uint8_t>(item.Value);
            pixelsSent_ = false;
        }
        pixelsSent_ = pixelsSent_ || (item.Kind == LinkKind::Data && lastCommand_ == MemoryWriteCommand);
        if (!marked_ && command && item.Value == DisplayOnCommand) {
            const bool startup = model_.State().Format == PixelFormat::Packed12;
            Capture((startup ? "start-up picture" : "display on") + At(item.Position), startup,
                    startup ? StartupPicturePauseMs : FrameDelayMs, item.Position);
        }
        if (item.IsByte()) {
            if (session_.ByteCount == 0) firstByteTicks_ = TicksAt(item.Start);
            lastByteTicks_ = now_;  // a byte is complete at its last clock edge: this access
            if (output_) {
                output_->Byte(item, session_.ByteCount);
            } else {
                session_.Bytes.push_back(item);
            }
            ++session_.ByteCount;
        }
        switch (item.Kind) {
            case LinkKind::Command: ++session_.Calls.back().CommandBytes; break;
            case LinkKind::Data:
                ++session_.Calls.back().DataBytes;
                if (lastCommand_ == MemoryWriteCommand) ++session_.Calls.back().PixelBytes;
                break;
            case LinkKind::Mark:
                if (!session_.Calls.empty()) Capture(session_.Calls.back().Label(), false, FrameDelayMs, item.Position);
                StartCall({.Number = ++marks_, .Name = EntryPointName(item.Value), .Ordinal = item.Value,
                           .Start = item.Position});
                break;
            case LinkKind::Wait:
                if (item.Value >= LongWaitMs) {
                    // The driver's one long wait: the start-up picture stays up inside the first
                    // LCD_Init, in the packed picture format.
                    const CallStats& current = session_.Calls.back();
                    const bool startup = current.Ordinal == InitOrdinal && model_.State().Format == PixelFormat::Packed12;
                    Capture(current.Label() + (startup ? ": start-up picture"
                                                       : ": during a " + std::to_string(item.Value) + " ms wait"),
                            startup, item.Value, item.Position);
                }
                break;
            case LinkKind::DataRegister:
            case LinkKind::ControlRegister: break;
        }
    }

    // A write to another port is counted with its port (Access), not logged as the driver's fault.
    void Fault(const LinkFault& fault) override {
        if (!elsewhere_) session_.Faults.Add(fault);
    }

    Session Finish() {
        const std::size_t end = session_.Accesses;
        decoder_.Finish(end);
        model_.Finish(end);
        // With marks, the last call's picture; without, the calls are unknown (call 0 is the
        // whole trace), so the frame is named for where it was taken.
        Capture(!marked_ || session_.Calls.empty() ? "end of trace" : session_.Calls.back().Label(), false, FrameDelayMs,
                end);
        // The controller's faults join the wire's in trace order.
        session_.Faults = FaultLog::Merge(session_.Faults, model_.Faults());
        if (!session_.Calls.empty()) EndCall(end);
        std::stable_sort(session_.OtherPorts.begin(), session_.OtherPorts.end(),
                         [](const OtherPort& a, const OtherPort& b) { return a.Writes > b.Writes; });
        if (ticksPerSecond_ > 0 && end > 0) {
            const double perTick = 1 / static_cast<double>(ticksPerSecond_);
            const auto seconds = [perTick](uint64_t from, uint64_t to) {
                return to > from ? static_cast<double>(to - from) * perTick : 0.0;
            };
            Timing& timing = session_.Clock.emplace();
            if (!steps_.Empty()) {
                timing.MinAccessSeconds = minStep_ * perTick;
                timing.MaxAccessSeconds = maxStep_ * perTick;
                timing.MedianAccessSeconds = static_cast<double>(steps_.Median()) * perTick;
            }
            if (!halves_.Empty()) timing.HalfPeriodSeconds = static_cast<double>(halves_.Median()) * perTick;
            if (session_.ByteCount > 1) {
                const double span = seconds(firstByteTicks_, lastByteTicks_);
                if (span > 0) timing.BytesPerSecond = static_cast<double>(session_.ByteCount) / span;
            }
            timing.LongestGaps = gaps_;
            timing.Pauses = pauses_;
            for (std::size_t c = 0; c < session_.Calls.size(); ++c) {
                session_.Calls[c].Seconds = seconds(callTicks_[c], callEndTicks_[c]);
            }
        }
        return std::move(session_);
    }

private:
    // Found by the base's own slot, never by a search: a trace writing to every base costs what
    // one writing to a single other base does, a write at a time.
    void CountElsewhere(uint32_t port, std::size_t position) {
        elsewhere_ = true;
        const uint32_t base = PortBaseOf(port);
        OtherPort* other = &session_.BeyondIo;
        if (base < BeyondIoPorts) {
            if (otherSlots_.empty()) otherSlots_.resize(BeyondIoPorts / 4);
            uint32_t& slot = otherSlots_[base / 4];
            if (slot == 0) {
                session_.OtherPorts.push_back({.Base = base, .First = position});
                slot = static_cast<uint32_t>(session_.OtherPorts.size());
            }
            other = &session_.OtherPorts[slot - 1];
        } else if (other->Writes == 0) {
            other->First = position;
        }
        ++other->Writes;
        other->Last = position;
    }

    static constexpr std::size_t KeptGaps = 3;
    static constexpr std::size_t RecentTicks = std::size_t{1} << 16;  // a byte's framing write is never further back

    // A call is its own accesses, up to the one before the next call's mark: the host's time
    // between two calls is not the call's.
    void StartCall(CallStats call) {
        if (!session_.Calls.empty()) EndCall(call.Start);
        session_.Calls.push_back(std::move(call));
        callTicks_.push_back(TicksAt(session_.Calls.back().Start));
    }
    void EndCall(std::size_t next) {
        CallStats& last = session_.Calls.back();
        last.End = std::max(last.Start, next > 0 ? next - 1 : 0);
        callEndTicks_.push_back(TicksAt(last.End));
    }

    // The clock's figures, access by access: from one port access to the next, from one
    // control-register write to the next (a wait or a call between them is no access's time),
    // and the longest gaps between any two records.
    void Time(const PortAccess& a, std::size_t position, uint64_t ticks) {
        recent_[position % RecentTicks] = ticks;
        if (position > 0) {
            const double gap = ticks > previous_ ? static_cast<double>(ticks - previous_) / static_cast<double>(ticksPerSecond_) : 0.0;
            if (gaps_.size() < KeptGaps || gap > gaps_.back().Seconds) {
                if (gaps_.size() == KeptGaps) gaps_.pop_back();
                const auto at = std::find_if(gaps_.begin(), gaps_.end(), [gap](const Timing::Gap& g) { return gap > g.Seconds; });
                gaps_.insert(at, {position, gap});
            }
        }
        previous_ = ticks;
        timer_.Access(
            a, ticks,
            [this](double step, uint64_t count) {
                if (step >= pauseTicks_) {  // a wait the trace does not hold: no access's time
                    ++pauses_;
                    return;
                }
                minStep_ = steps_.Empty() ? step : std::min(minStep_, step);
                maxStep_ = std::max(maxStep_, step);
                steps_.Add(step, count);
            },
            [this](double half, uint64_t count) {
                if (half < pauseTicks_) halves_.Add(half, count);
            });
    }
    uint64_t TicksAt(std::size_t position) const {
        if (ticksPerSecond_ == 0) return 0;
        return session_.Accesses - position <= RecentTicks ? recent_[position % RecentTicks] : recent_[session_.Accesses % RecentTicks];
    }

    void Capture(std::string caption, bool startup, uint32_t delayMs, std::size_t position) {
        ::Frame frame{model_.Visible(), std::move(caption), model_.StateText(), startup, delayMs, position};
        const bool repeat = hasLast_ && lastPixels_ == frame.Pixels && lastState_ == frame.State;
        if (repeat && !startup) return;
        lastPixels_ = frame.Pixels;
        lastState_ = frame.State;
        hasLast_ = true;
        if (output_) {
            output_->Frame(frame);
            frame.Pixels = Image();
        }
        session_.Frames.push_back(std::move(frame));
    }

    Session session_;
    const bool marked_;
    const uint64_t ticksPerSecond_;
    SessionOutput* const output_;
    LinkDecoder decoder_;
    ControllerModel model_;
    int marks_ = 0;
    uint8_t lastCommand_ = 0;
    bool pixelsSent_ = false;
    bool elsewhere_ = false;  // the access being decoded is a write to another port
    std::vector<uint32_t> otherSlots_;  // per I/O port base, 1 + its place in OtherPorts; 0: none yet
    bool hasLast_ = false;
    Image lastPixels_;
    std::string lastState_;
    // Time
    uint64_t now_ = 0, previous_ = 0;
    std::vector<uint64_t> callTicks_, callEndTicks_;  // each call's first and last access's
    std::vector<uint64_t> recent_ = std::vector<uint64_t>(RecentTicks);
    AccessTimer timer_;
    TickMedian steps_, halves_;
    double minStep_ = 0, maxStep_ = 0;
    const double pauseTicks_ = PauseSeconds * static_cast<double>(ticksPerSecond_);
    std::size_t pauses_ = 0;
    std::vector<Timing::Gap> gaps_;
    uint64_t firstByteTicks_ = 0, lastByteTicks_ = 0;
};

SessionWalk::SessionWalk(uint32_t portBase, bool marked, uint64_t ticksPerSecond, SessionOutput* output)
    : builder_(std::make_unique<Builder>(portBase, marked, ticksPerSecond, output)) {}
SessionWalk::~SessionWalk() = default;
void SessionWalk::Access(const PortAccess& access, uint64_t ticks) { builder_->Access(access, ticks); }
Session SessionWalk::Finish() { return builder_->Finish(); }

std::string EntryPointName(uint32_t ordinal) {
    const char* name = ExportName(ordinal);
    return name ? name : "entry point " + std::to_string(ordinal);
}

Session RunSession(std::span<const PortAccess> accesses, uint32_t portBase, std::span<const uint64_t> ticks,
                   uint64_t ticksPerSecond) {
    const bool timed = ticksPerSecond > 0 && ticks.size() == accesses.size() && !accesses.empty();
    SessionWalk walk(portBase, std::any_of(accesses.begin(), accesses.end(), IsMark), timed ? ticksPerSecond : 0);
    for (std::size_t i = 0; i < accesses.size(); ++i) walk.Access(accesses[i], timed ? ticks[i] : 0);
    return walk.Finish();
}

std::string Plural(std::size_t count, const std::string& noun, const std::string& nouns) {
    return std::to_string(count) + " " + (count == 1 ? noun : nouns.empty() ? noun + "s" : nouns);
}

std::string PortText(uint32_t port) { return "0x" + HexText(port, 1); }

std::string PortAdvice(const Session& session) {
    const std::size_t beyond = session.BeyondIo.Writes;
    if (session.OtherPorts.empty() && beyond == 0) return {};
    std::size_t elsewhere = beyond;
    for (const OtherPort& other : session.OtherPorts) elsewhere += other.Writes;
    if (!session.OtherPorts.empty()) {
        const OtherPort& most = session.OtherPorts.front();
        if (most.Writes > session.WritesAtBase && most.Writes >= beyond) {
            return "the writes are at " + PortText(most.Base) + ", not " + PortText(session.PortBase) + ": --port " +
                   HexText(most.Base, 1) + " reads them";
        }
    }
    return Plural(elsewhere, "write") + " to other ports than " + PortText(session.PortBase) + " and " +
           PortText(session.PortBase + 2) + ": not this driver's wire to the panel";
}

std::string Summary(const Session& session, std::span<const std::string> frameFiles,
                    std::span<const std::string> notes) {
    std::string text = "trace: " + std::to_string(session.Accesses) + " accesses, port base " +
                       PortText(session.PortBase) + (session.PortFound ? ", found from its writes" : "") + "\n";
    if (!notes.empty()) text += "recording:\n";
    for (const std::string& note : notes) text += "  " + note + "\n";
    text += "\ncalls:\n";

    CallStats total;
    for (const CallStats& call : session.Calls) {
        text += "  " + call.Label() + ": " + Plural(call.CommandBytes, "command byte") + ", " +
                Plural(call.DataBytes, "data byte") + ", " + Plural(call.PortWrites, "port write") + ", " +
                Plural(call.PortReads, "port read") + ", ";
        if (call.FaultedAccesses) text += Plural(call.FaultedAccesses, "faulted access", "faulted accesses") + ", ";
        if (call.WaitMs) text += "waits " + std::to_string(call.WaitMs) + " ms, ";
        text += LinkText(call);
        if (call.Seconds >= 0) text += ", took " + Fixed(call.Seconds * 1e3, 3) + " ms";
        text += "\n";
        total.CommandBytes += call.CommandBytes;
        total.DataBytes += call.DataBytes;
        total.PortWrites += call.PortWrites;
        total.PortReads += call.PortReads;
        total.FaultedAccesses += call.FaultedAccesses;
        total.WaitMs += call.WaitMs;
    }
    text += "total: " + Plural(session.Calls.size(), "call") + ", " + Plural(total.CommandBytes, "command byte") +
            ", " + Plural(total.DataBytes, "data byte") + ", " + Plural(total.PortWrites, "port write") + ", " +
            Plural(total.PortReads, "port read") + ", " +
            Plural(total.FaultedAccesses, "faulted access", "faulted accesses") + ", waits " +
            std::to_string(total.WaitMs) + " ms, link " + Fixed(total.LinkSeconds() * 1e3, 3) + " ms\n";
    if (total.PortWrites + total.PortReads == 0 && total.FaultedAccesses > 0) {
        text += "every port access was refused: the port library raised an exception on each one, so nothing "
                "reached the port. Most likely its kernel driver is not running (reinstall the port library or "
                "start its driver).\n";
    }
    if (const std::optional<Timing>& t = session.Clock) {
        const auto us = [](double seconds) { return Fixed(seconds * 1e6, 2); };
        if (session.NoPort) {
            // Nothing waited for a port: the times are how fast the recorder was handed the accesses.
            text += "timing: no port was behind this trace, so these are not a port's times: median " +
                    us(t->MedianAccessSeconds) + " us from one access to the next (min " + us(t->MinAccessSeconds) +
                    ", max " + us(t->MaxAccessSeconds) + " us)";
        } else {
            text += "timing: median " + us(t->MedianAccessSeconds) + " us per port access (min " +
                    us(t->MinAccessSeconds) + ", max " + us(t->MaxAccessSeconds) + " us); clock half-period " +
                    us(t->HalfPeriodSeconds) + " us";
            if (t->HalfPeriodSeconds > 0) text += ", " + Fixed(1 / (2 * t->HalfPeriodSeconds) / 1e3, 1) + " kbit/s";
            text += "; " + Fixed(t->BytesPerSecond, 0) + " bytes/s";
        }
        if (t->Pauses > 0) {
            text += "; " + std::to_string(t->Pauses) + " pauses of " + Fixed(PauseSeconds * 1e3, 0) +
                    " ms or more left out (the driver's waits, the host between calls)";
        }
        text += "; longest gaps:";
        for (const Timing::Gap& gap : t->LongestGaps) {
            text += " " + Fixed(gap.Seconds * 1e3, 3) + " ms before access " + std::to_string(gap.Position) + ",";
        }
        if (t->LongestGaps.empty()) text += " none,";
        text.back() = '\n';
    }

    text += "\nframes:\n";
    for (std::size_t i = 0; i < session.Frames.size(); ++i) {
        const Frame& frame = session.Frames[i];
        text += "  " + (i < frameFiles.size() ? frameFiles[i] : "frame " + std::to_string(i + 1)) + "  " +
                frame.Caption + ": " + frame.State + "\n";
    }

    // The call a position belongs to: the last one that started at or before it.
    const auto inCall = [&session](std::size_t position) -> std::string {
        const auto after = std::upper_bound(session.Calls.begin(), session.Calls.end(), position,
                                            [](std::size_t at, const CallStats& c) { return at < c.Start; });
        return after != session.Calls.begin() ? " (call " + std::prev(after)->Label() + ")" : "";
    };
    const auto writes = [](const OtherPort& other) {
        return Plural(other.Writes, "write") + ", from access " + std::to_string(other.First) + " to access " +
               std::to_string(other.Last) + "\n";
    };
    if (!session.OtherPorts.empty() || session.BeyondIo.Writes > 0) {
        text += "\nwrites to other ports: " + PortAdvice(session) + "\n";
        constexpr std::size_t BasesListed = 8;
        for (std::size_t i = 0; i < session.OtherPorts.size() && i < BasesListed; ++i) {
            text += "  port base " + PortText(session.OtherPorts[i].Base) + ": " + writes(session.OtherPorts[i]);
        }
        if (session.OtherPorts.size() > BasesListed) {
            text += "  and " + Plural(session.OtherPorts.size() - BasesListed, "more port base") + " (" +
                    std::to_string(session.OtherPorts.size()) + " in all)\n";
        }
        if (session.BeyondIo.Writes > 0) {
            text += "  beyond the I/O ports (" + PortText(BeyondIoPorts) + " and up, where no port is), together: " +
                    writes(session.BeyondIo);
        }
    }

    // The log keeps the first faults and the last (decoder/fault_log.hpp); a person reads the
    // first few, how many there are, and where they start and end.
    if (session.Faults.Empty()) return text + "\nprotocol faults: none\n";
    const std::vector<LinkFault>& listed = session.Faults.Listed();
    const LinkFault& last = session.Faults.Last();
    const uint64_t count = session.Faults.Count();
    text += "\nprotocol faults: " + std::to_string(count) + " in what the driver sent, from access " +
            std::to_string(listed.front().Position) + " to access " + std::to_string(last.Position) + "\n";
    if (session.Bytes.empty()) {
        text += "  no byte reached the panel: this is not this driver's traffic, or the port is not its own\n";
    }
    const std::size_t shown = static_cast<std::size_t>(std::min<uint64_t>(count, FaultsListed));
    for (std::size_t i = 0; i < shown; ++i) {
        text += "  at access " + std::to_string(listed[i].Position) + inCall(listed[i].Position) + ": " +
                listed[i].What + "\n";
    }
    if (count > shown) {
        text += "  ... " + std::to_string(count - shown) + " more; the last at access " + std::to_string(last.Position) +
                inCall(last.Position) + ": " + last.What + "\n";
    }
    return text;
}
