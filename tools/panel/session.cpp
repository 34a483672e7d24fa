#include "tools/panel/session.hpp"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "controller/startup_picture.hpp"
#include "host_interface/export_table.hpp"
#include "tools/panel/controller_model.hpp"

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
class SessionBuilder final : public WireSink {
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

    void Item(const WireItem& item) override {
        const bool command = item.Kind == WireKind::Command;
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
        pixelsSent_ = pixelsSent_ || (item.Kind == WireKind::Data && lastCommand_ == MemoryWriteCommand);
        if (!marked_ && command && item.Value == DisplayOnCommand) {
            const bool startup = model_.State().Format == PixelFormat::Packed12;
            Capture((startup ? "start-up picture" : "display on") + At(item.Position), startup,
                    startup ? StartupPicturePauseMs : FrameDelayMs, item.Position);
        }
        if (item.IsByte()) session_.Bytes.push_back(item);
        switch (item.Kind) {
            case WireKind::Command: ++session_.Calls.back().CommandBytes; break;
            case WireKind::Data: ++session_.Calls.back().DataBytes; break;
            case WireKind::Mark:
                if (!session_.Calls.empty()) Capture(session_.Calls.back().Label(), false, FrameDelayMs, item.Position);
                session_.Calls.push_back({.Number = ++marks_, .Name = EntryPointName(item.Value), .Ordinal = item.Value,
                                          .Start = item.Position});
                break;
            case WireKind::Wait:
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
            case WireKind::DataRegister:
            case WireKind::ControlRegister: break;
        }
    }

    void Fault(const WireFault& fault) override { session_.Faults.push_back(fault); }

    void Finish(std::size_t end) {
        model_.Finish(end);
        Capture(session_.Calls.empty() ? "end of trace" : session_.Calls.back().Label(), false, FrameDelayMs, end);
        // The controller's faults join the wire's in trace order.
        session_.Faults.insert(session_.Faults.end(), model_.Faults().begin(), model_.Faults().end());
        std::stable_sort(session_.Faults.begin(), session_.Faults.end(),
                         [](const WireFault& a, const WireFault& b) { return a.Position < b.Position; });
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

Session RunSession(std::span<const PortAccess> accesses, uint32_t portBase) {
    Session session;
    session.Accesses = accesses.size();
    session.PortBase = portBase;
    const bool marked = std::any_of(accesses.begin(), accesses.end(), [](const PortAccess& a) {
        return a.Kind == AccessKind::Mark && !(a.Flags & AccessFaulted);
    });
    SessionBuilder builder(session, marked);
    WireDecoder decoder(portBase, builder);
    for (std::size_t i = 0; i < accesses.size(); ++i) {
        builder.Access(accesses[i], i);
        decoder.Access(accesses[i], i);
    }
    decoder.Finish(accesses.size());
    builder.Finish(accesses.size());
    return session;
}

std::string Summary(const Session& session, std::span<const std::string> frameFiles) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%X", session.PortBase);
    std::string text = "trace: " + std::to_string(session.Accesses) + " accesses, port base 0x" + hex + "\n\ncalls:\n";

    CallStats total;
    for (const CallStats& call : session.Calls) {
        text += "  " + call.Label() + ": " + std::to_string(call.CommandBytes) + " command bytes, " +
                std::to_string(call.DataBytes) + " data bytes, " + std::to_string(call.PortWrites) +
                " port writes, " + std::to_string(call.PortReads) + " port reads, ";
        if (call.FaultedAccesses) text += std::to_string(call.FaultedAccesses) + " faulted accesses, ";
        if (call.WaitMs) text += "waits " + std::to_string(call.WaitMs) + " ms, ";
        text += LinkText(call.LinkSeconds()) + "\n";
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

    text += "\nframes:\n";
    for (std::size_t i = 0; i < session.Frames.size(); ++i) {
        const Frame& frame = session.Frames[i];
        text += "  " + (i < frameFiles.size() ? frameFiles[i] : "frame " + std::to_string(i + 1)) + "  " +
                frame.Caption + ": " + frame.State + "\n";
    }

    if (session.Faults.empty()) return text + "\nprotocol faults: none\n";
    text += "\nprotocol faults: " + std::to_string(session.Faults.size()) + "\n";
    for (const WireFault& fault : session.Faults) {
        // The call a fault belongs to is the last one that started at or before it.
        const auto after = std::upper_bound(session.Calls.begin(), session.Calls.end(), fault.Position,
                                            [](std::size_t at, const CallStats& c) { return at < c.Start; });
        text += "  at access " + std::to_string(fault.Position) +
                (after != session.Calls.begin() ? " (call " + std::prev(after)->Label() + ")" : "") + ": " +
                fault.What + "\n";
    }
    return text;
}
