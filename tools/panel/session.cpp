#include "tools/panel/session.hpp"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "tools/panel/controller_model.hpp"

namespace {

struct EntryPoint {
    uint32_t Ordinal;
    const char* Name;
};
constexpr EntryPoint EntryPoints[] = {
#define C350_EXPORT(name, ordinal, slots) {ordinal, #name},
#include "host_interface/exports.inc"
#undef C350_EXPORT
};

CallStats NewCall(int number, std::string name, std::size_t start) {
    CallStats call;
    call.Number = number;
    call.Name = std::move(name);
    call.Start = start;
    return call;
}

// Port traffic per call, split at the marks; a call starts at its mark.
std::vector<CallStats> CountAccesses(std::span<const PortAccess> accesses) {
    std::vector<CallStats> calls;
    int marks = 0;
    for (std::size_t i = 0; i < accesses.size(); ++i) {
        const PortAccess& access = accesses[i];
        const bool faulted = access.Flags & AccessFaulted;
        if (access.Kind == AccessKind::Mark && !faulted) {
            calls.push_back(NewCall(++marks, EntryPointName(access.Port), i));
            continue;
        }
        if (calls.empty()) calls.push_back(NewCall(0, "before any call", i));
        CallStats& call = calls.back();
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
    return calls;
}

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

}  // namespace

std::string EntryPointName(uint32_t ordinal) {
    for (const EntryPoint& e : EntryPoints) {
        if (e.Ordinal == ordinal) return e.Name;
    }
    return "entry point " + std::to_string(ordinal);
}

std::string FrameFileName(std::size_t index) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%03zu.png", index + 1);
    return name;
}

Session RunSession(std::span<const PortAccess> accesses, uint32_t portBase) {
    Session session;
    session.Accesses = accesses.size();
    session.PortBase = portBase;
    session.Calls = CountAccesses(accesses);
    const WireDecoding wire = DecodeWire(accesses, portBase);
    ControllerModel model;

    const auto capture = [&](std::string caption, bool startup, uint32_t delayMs, std::size_t position) {
        Frame frame{model.Visible(), std::move(caption), model.StateText(), startup, delayMs, position};
        const bool repeat = !session.Frames.empty() && session.Frames.back().Pixels == frame.Pixels &&
                            session.Frames.back().State == frame.State;
        if (!repeat || startup) session.Frames.push_back(std::move(frame));
    };

    // A trace recorded on a real machine has no marks (the port library cannot tell one host
    // call from the next) and no waits. There a frame is taken where a memory write's pixels
    // end while the display is on, and where the display is switched on: the start-up picture,
    // the end of a power-up.
    const bool marked = std::any_of(wire.Items.begin(), wire.Items.end(),
                                    [](const WireItem& item) { return item.Kind == WireKind::Mark; });
    uint32_t lastCommand = 0;
    bool pixelsSent = false;
    const auto at = [](std::size_t position) { return " at access " + std::to_string(position); };

    // The same call numbering as CountAccesses: the calls before the first mark form call 0.
    int call = !session.Calls.empty() && session.Calls[0].Number == 0 ? 0 : -1;
    for (const WireItem& item : wire.Items) {
        const bool command = item.Kind == WireKind::Command;
        if (!marked && command && pixelsSent && model.State().DisplayOn) {
            capture("memory write ending" + at(item.Position), false, FrameDelayMs, item.Position);
        }
        model.Feed(item);
        if (command) {
            lastCommand = item.Value;
            pixelsSent = false;
        }
        pixelsSent = pixelsSent || (item.Kind == WireKind::Data && lastCommand == 0x5C);
        if (!marked && command && item.Value == 0xAF) {
            const bool startup = model.State().Format == PixelFormat::Packed12;
            capture((startup ? "start-up picture" : "display on") + at(item.Position), startup,
                    startup ? 2000 : FrameDelayMs, item.Position);
        }
        switch (item.Kind) {
            case WireKind::Command: ++session.Calls[call].CommandBytes; break;
            case WireKind::Data: ++session.Calls[call].DataBytes; break;
            case WireKind::Mark:
                if (call >= 0) capture(session.Calls[call].Label(), false, FrameDelayMs, item.Position);
                ++call;
                break;
            case WireKind::Wait:
                if (item.Value >= LongWaitMs) {
                    // The driver's one long wait: the start-up picture stays up for two seconds
                    // inside the first LCD_Init, in the packed picture format.
                    const CallStats& current = session.Calls[call];
                    const bool startup =
                        current.Name == "LCD_Init" && model.State().Format == PixelFormat::Packed12;
                    capture(current.Label() + (startup ? ": start-up picture"
                                                       : ": during a " + std::to_string(item.Value) + " ms wait"),
                            startup, item.Value, item.Position);
                }
                break;
            case WireKind::DataRegister:
            case WireKind::ControlRegister: break;
        }
    }
    model.Finish(accesses.size());
    capture(call >= 0 ? session.Calls[call].Label() : "end of trace", false, FrameDelayMs, accesses.size());

    session.Faults = wire.Faults;
    session.Faults.insert(session.Faults.end(), model.Faults().begin(), model.Faults().end());
    std::stable_sort(session.Faults.begin(), session.Faults.end(),
                     [](const WireFault& a, const WireFault& b) { return a.Position < b.Position; });
    return session;
}

std::string Summary(const Session& session) {
    std::string text = "trace: " + std::to_string(session.Accesses) + " accesses, port base 0x" + [&] {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%X", session.PortBase);
        return std::string(hex);
    }() + "\n\ncalls:\n";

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
        text += "  " + FrameFileName(i) + (frame.StartupPicture ? " (startup.png)" : "") + "  " + frame.Caption +
                ": " + frame.State + "\n";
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
