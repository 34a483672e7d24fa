#include "tools/panel/session.hpp"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "controller/startup_picture.hpp"
#include "decoder/controller_model.hpp"
#include "host_interface/export_table.hpp"

namespace {

constexpr uint32_t InitOrdinal = OrdinalOf("LCD_Init");

std::string Fixed(double value, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string LinkText(double seconds) {
    std::string text = "link " + Fixed(seconds * 1e3, 3) + " ms";
    if (seconds > 0) text += " (" + Fixed(1 / seconds, 2) + " frames/s)";
    return text;
}

std::string At(std::size_t position) { return " at access " + std::to_string(position); }

// The walk: each access is counted for its call and handed to the decoder, whose items drive
// the controller model and the frames.
class SessionBuilder final : public LinkSink {
public:
    SessionBuilder(Session& session, bool marked) : session_(session), marked_(marked) {}

    void Access(const PortAccess& access, std::size_t position) {
        const bool faulted = access.Flags & AccessFaulted;
        if (!(access.Kind == AccessKind::Mark && !faulted)) {
            // A call starts at its mark (see Item); the accesses before any mark form call 0.
            if (session_.Calls.empty()) session_.Calls.push_back({.Number = 0, .Name = "before any call", .Start = position});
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
        if (item.IsByte()) session_.Bytes.push_back(item);
        switch (item.Kind) {
            case LinkKind::Command: ++session_.Calls.back().CommandBytes; break;
            case LinkKind::Data: ++session_.Calls.back().DataBytes; break;
            case LinkKind::Mark:
                if (!session_.Calls.empty()) Capture(session_.Calls.back().Label(), false, FrameDelayMs, item.Position);
                session_.Calls.push_back({.Number = ++marks_, .Name = EntryPointName(item.Value), .Ordinal = item.Value,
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

    void Fault(const LinkFault& fault) override { session_.Faults.Add(fault); }

    void Finish(std::size_t end) {
        model_.Finish(end);
        Capture(session_.Calls.empty() ? "end of trace" : session_.Calls.back().Label(), false, FrameDelayMs, end);
        // The controller's faults join the wire's in trace order.
        session_.Faults = FaultLog::Merge(session_.Faults, model_.Faults());
    }

private:
    void Capture(std::string caption, bool startup, uint32_t delayMs, std::size_t position) {
        Frame frame{model_.Visible(), std::move(caption), model_.StateText(), startup, delayMs, position};
        const bool repeat = !session_.Frames.empty() && session_.Frames.back().Pixels == frame.Pixels &&
                            session_.Frames.back().State == frame.State;
        if (!repeat || startup) session_.Frames.push_back(std::move(frame));
    }

    Session& session_;
    const bool marked_;
    ControllerModel model_;
    int marks_ = 0;
    uint8_t lastCommand_ = 0;
    bool pixelsSent_ = false;
};

}  // namespace

std::string EntryPointName(uint32_t ordinal) {
    const char* name = ExportName(ordinal);
    return name ? name : "entry point " + std::to_string(ordinal);
}

namespace {

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// The clock's figures, from the accesses' times and what the walk found.
Timing MeasureTiming(std::span<const PortAccess> accesses, std::span<const uint64_t> ticks, uint64_t ticksPerSecond,
                     uint32_t portBase, const std::vector<LinkItem>& bytes) {
    constexpr std::size_t KeptGaps = 3;
    const auto seconds = [ticksPerSecond](uint64_t from, uint64_t to) {
        return to > from ? static_cast<double>(to - from) / static_cast<double>(ticksPerSecond) : 0.0;
    };
    Timing timing;
    std::vector<double> steps, halves;
    std::optional<std::size_t> lastPort, lastControl;
    for (std::size_t i = 0; i < accesses.size(); ++i) {
        if (i > 0) {
            timing.LongestGaps.push_back({i, seconds(ticks[i - 1], ticks[i])});
            std::sort(timing.LongestGaps.begin(), timing.LongestGaps.end(),
                      [](const Timing::Gap& a, const Timing::Gap& b) { return a.Seconds > b.Seconds; });
            if (timing.LongestGaps.size() > KeptGaps) timing.LongestGaps.pop_back();
        }
        const PortAccess& a = accesses[i];
        if (a.Kind != AccessKind::Write && a.Kind != AccessKind::Read) {
            lastPort.reset();  // a wait or a call between them is no port access's time
            lastControl.reset();
            continue;
        }
        if (lastPort) steps.push_back(seconds(ticks[*lastPort], ticks[i]));
        lastPort = i;
        if (a.Kind == AccessKind::Write && a.Port == portBase + 2) {
            if (lastControl) halves.push_back(seconds(ticks[*lastControl], ticks[i]));
            lastControl = i;
        }
    }
    if (!steps.empty()) {
        timing.MinAccessSeconds = *std::min_element(steps.begin(), steps.end());
        timing.MaxAccessSeconds = *std::max_element(steps.begin(), steps.end());
    }
    timing.MedianAccessSeconds = Median(std::move(steps));
    timing.HalfPeriodSeconds = Median(std::move(halves));
    if (bytes.size() > 1) {
        const double span = seconds(ticks[bytes.front().Start], ticks[bytes.back().Position]);
        if (span > 0) timing.BytesPerSecond = static_cast<double>(bytes.size()) / span;
    }
    return timing;
}

}  // namespace

Session RunSession(std::span<const PortAccess> accesses, uint32_t portBase, std::span<const uint64_t> ticks,
                   uint64_t ticksPerSecond) {
    Session session;
    session.Accesses = accesses.size();
    session.PortBase = portBase;
    const bool marked = std::any_of(accesses.begin(), accesses.end(), [](const PortAccess& a) {
        return a.Kind == AccessKind::Mark && !(a.Flags & AccessFaulted);
    });
    SessionBuilder builder(session, marked);
    LinkDecoder decoder(portBase, builder);
    for (std::size_t i = 0; i < accesses.size(); ++i) {
        builder.Access(accesses[i], i);
        decoder.Access(accesses[i], i);
    }
    decoder.Finish(accesses.size());
    builder.Finish(accesses.size());
    if (ticksPerSecond > 0 && ticks.size() == accesses.size() && !accesses.empty()) {
        session.Clock = MeasureTiming(accesses, ticks, ticksPerSecond, portBase, session.Bytes);
        for (std::size_t c = 0; c < session.Calls.size(); ++c) {
            const std::size_t end = c + 1 < session.Calls.size() ? session.Calls[c + 1].Start : accesses.size() - 1;
            const uint64_t from = ticks[session.Calls[c].Start], to = ticks[end];
            session.Calls[c].Seconds = to > from ? static_cast<double>(to - from) / static_cast<double>(ticksPerSecond) : 0;
        }
    }
    return session;
}

std::string Summary(const Session& session, std::span<const std::string> frameFiles,
                    std::span<const std::string> notes) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%X", session.PortBase);
    std::string text = "trace: " + std::to_string(session.Accesses) + " accesses, port base 0x" + hex + "\n";
    if (!notes.empty()) text += "recording:\n";
    for (const std::string& note : notes) text += "  " + note + "\n";
    text += "\ncalls:\n";

    CallStats total;
    for (const CallStats& call : session.Calls) {
        text += "  " + call.Label() + ": " + std::to_string(call.CommandBytes) + " command bytes, " +
                std::to_string(call.DataBytes) + " data bytes, " + std::to_string(call.PortWrites) +
                " port writes, " + std::to_string(call.PortReads) + " port reads, ";
        if (call.FaultedAccesses) text += std::to_string(call.FaultedAccesses) + " faulted accesses, ";
        if (call.WaitMs) text += "waits " + std::to_string(call.WaitMs) + " ms, ";
        text += LinkText(call.LinkSeconds());
        if (call.Seconds >= 0) text += ", took " + Fixed(call.Seconds * 1e3, 3) + " ms";
        text += "\n";
        total.CommandBytes += call.CommandBytes;
        total.DataBytes += call.DataBytes;
        total.PortWrites += call.PortWrites;
        total.PortReads += call.PortReads;
        total.FaultedAccesses += call.FaultedAccesses;
        total.WaitMs += call.WaitMs;
    }
    text += "total: " + std::to_string(session.Calls.size()) + " calls, " + std::to_string(total.CommandBytes) +
            " command bytes, " + std::to_string(total.DataBytes) + " data bytes, " +
            std::to_string(total.PortWrites) + " port writes, " + std::to_string(total.PortReads) +
            " port reads, " + std::to_string(total.FaultedAccesses) + " faulted accesses, waits " +
            std::to_string(total.WaitMs) + " ms, link " + Fixed(total.LinkSeconds() * 1e3, 3) + " ms\n";
    if (total.PortWrites + total.PortReads == 0 && total.FaultedAccesses > 0) {
        text += "every port access was refused: the port library raised an exception on each one, so nothing "
                "reached the port. Most likely its kernel driver is not running (reinstall the port library or "
                "start its driver).\n";
    }
    if (const std::optional<Timing>& t = session.Clock) {
        const auto us = [](double seconds) { return Fixed(seconds * 1e6, 2); };
        text += "timing: median " + us(t->MedianAccessSeconds) + " us per port access (min " +
                us(t->MinAccessSeconds) + ", max " + us(t->MaxAccessSeconds) + " us); clock half-period " +
                us(t->HalfPeriodSeconds) + " us";
        if (t->HalfPeriodSeconds > 0) text += ", " + Fixed(1 / (2 * t->HalfPeriodSeconds) / 1e3, 1) + " kbit/s";
        text += "; " + Fixed(t->BytesPerSecond, 0) + " bytes/s; longest gaps:";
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

    if (session.Faults.Empty()) return text + "\nprotocol faults: none\n";
    const std::vector<LinkFault>& listed = session.Faults.Listed();
    const uint64_t leftOut = session.Faults.LeftOut();
    text += "\nprotocol faults: " + std::to_string(session.Faults.Count());
    if (leftOut > 0) {
        text += " (the first " + std::to_string(listed.size() - 1) + " and the last are listed; " +
                std::to_string(leftOut) + " between them are counted only)";
    }
    text += "\n";
    for (const LinkFault& fault : listed) {
        if (leftOut > 0 && &fault == &listed.back()) text += "  ... " + std::to_string(leftOut) + " more\n";
        // The call a fault belongs to is the last one that started at or before it.
        const auto after = std::upper_bound(session.Calls.begin(), session.Calls.end(), fault.Position,
                                            [](std::size_t at, const CallStats& c) { return at < c.Start; });
        text += "  at access " + std::to_string(fault.Position) +
                (after != session.Calls.begin() ? " (call " + std::prev(after)->Label() + ")" : "") + ": " +
                fault.What + "\n";
    }
    return text;
}
