#include "tools/panel/vcd.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

#include "tools/panel/connector.hpp"

namespace {

constexpr std::size_t WireCount = ConnectorPins.size();
constexpr uint64_t ModelledUnitsPerAccess = 1;  // the file's unit is 1 us
constexpr uint64_t ModelledUnitsPerMs = 1000;

// The VCD identifier of wire i: one letter each (no '$' or '#', which readers take for keywords and times).
constexpr char Id(std::size_t i) { return static_cast<char>('A' + i); }

// The file's time unit for a clock of `ticksPerSecond`: the coarsest power of ten that is no
// coarser than one tick, down to 1 ns.
struct Timescale {
    uint64_t UnitsPerSecond;
    const char* Text;
};
constexpr Timescale Timescales[] = {
    {1, "1s"},       {10, "100ms"},      {100, "10ms"},       {1000, "1ms"},        {10000, "100us"},
    {100000, "10us"}, {1000000, "1us"}, {10000000, "100ns"}, {100000000, "10ns"}, {1000000000, "1ns"},
};
Timescale TimescaleFor(uint64_t ticksPerSecond) {
    for (const Timescale& t : Timescales) {
        if (t.UnitsPerSecond >= ticksPerSecond) return t;
    }
    return Timescales[std::size(Timescales) - 1];
}

// Ticks since the first record, in the file's unit (rounded down).
uint64_t ToUnits(uint64_t ticks, uint64_t ticksPerSecond, uint64_t unitsPerSecond) {
    const uint64_t whole = ticks / ticksPerSecond, part = ticks % ticksPerSecond;
    const uint64_t partUnits = ticksPerSecond <= std::numeric_limits<uint64_t>::max() / unitsPerSecond
                                   ? part * unitsPerSecond / ticksPerSecond
                                   : static_cast<uint64_t>(static_cast<long double>(part) * unitsPerSecond / ticksPerSecond);
    return whole * unitsPerSecond + partUnits;
}

// Collects the text in a fixed buffer and hands it to the stream in large pieces: a million
// accesses make a few million short lines.
class Output {
public:
    explicit Output(std::ostream& out) : out_(out) {}
    ~Output() { Flush(); }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    void Put(std::string_view text) {
        if (text.size() > buffer_.size() - used_) Flush();
        if (text.size() > buffer_.size()) {
            out_.write(text.data(), static_cast<std::streamsize>(text.size()));
            return;
        }
        std::memcpy(buffer_.data() + used_, text.data(), text.size());
        used_ += text.size();
    }
    void Put(char c) { Put(std::string_view(&c, 1)); }
    void Number(uint64_t value) {
        char text[24];
        const auto end = std::to_chars(std::begin(text), std::end(text), value).ptr;
        Put(std::string_view(text, static_cast<std::size_t>(end - text)));
    }
    void Flush() {
        out_.write(buffer_.data(), static_cast<std::streamsize>(used_));
        used_ = 0;
    }

private:
    std::ostream& out_;
    std::array<char, 1 << 16> buffer_;
    std::size_t used_ = 0;
};

char HexDigit(unsigned v) { return "0123456789ABCDEF"[v & 0xF]; }

void Header(Output& o, VcdTime time, uint64_t ticksPerSecond, const Timescale& scale, uint32_t portBase) {
    o.Put("$version c350panel $end\n$comment\n  The parallel-port connector of a C350 panel session, data register at ");
    for (int shift = 12; shift >= 0; shift -= 4) {
        if ((portBase >> shift) != 0 || shift == 0) o.Put(HexDigit(portBase >> shift));
    }
    o.Put(".\n  Wires, as the pins show them:");
    for (const ConnectorPin& pin : ConnectorPins) {
        o.Put("\n    ");
        o.Put(pin.Wire);
        o.Put(": pin ");
        o.Number(static_cast<uint64_t>(pin.Pin));
        o.Put(pin.Inverted ? " = NOT " : " = ");
        o.Put(pin.Register == PortRegister::Data ? "data" : "control");
        o.Put(" bit ");
        o.Number(static_cast<uint64_t>(pin.Bit));
    }
    o.Put("\n$end\n$comment\n  Time: ");
    if (time == VcdTime::TraceClock) {
        o.Put("the trace's own clock (");
        o.Number(ticksPerSecond);
        o.Put(" ticks per second), from its first record.");
    } else {
        o.Put("modelled, as the trace has no clock: 1 us per port access (reads and writes),\n"
              "  a wait its own length, a mark none.");
    }
    o.Put("\n  Accesses that never reached the port change nothing; x: the register is not written yet.\n$end\n");
    o.Put("$timescale ");
    o.Put(scale.Text);
    o.Put(" $end\n$scope module connector $end\n");
    for (std::size_t i = 0; i < WireCount; ++i) {
        o.Put("$var wire 1 ");
        o.Put(Id(i));
        o.Put(' ');
        o.Put(ConnectorPins[i].Wire);
        o.Put(" $end\n");
    }
    o.Put("$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n");
    for (std::size_t i = 0; i < WireCount; ++i) {
        o.Put('x');
        o.Put(Id(i));
        o.Put('\n');
    }
    o.Put("$end\n");
}

}  // namespace

struct VcdWriter::State {
    State(std::ostream& out, uint64_t ticksPerSecond, uint32_t portBase)
        : TicksPerSecond(ticksPerSecond), Time(ticksPerSecond > 0 ? VcdTime::TraceClock : VcdTime::Modelled),
          Scale(Time == VcdTime::TraceClock ? TimescaleFor(ticksPerSecond) : Timescale{1000000, "1us"}), O(out),
          DataPort(portBase), ControlPort(portBase + 2) {
        Header(O, Time, ticksPerSecond, Scale, portBase);
        Level.fill('x');
    }
    const uint64_t TicksPerSecond;
    const VcdTime Time;
    const Timescale Scale;
    Output O;
    const uint32_t DataPort, ControlPort;
    std::optional<uint64_t> Origin;  // the first record's ticks
    std::array<char, WireCount> Level;  // '0', '1' or 'x', as last written to the file
    uint64_t Now = 0;        // the time of the access at hand (modelled: the sum before it)
    uint64_t Stamp = 0;      // the last time written
    bool Changed = false;    // a change has been written at `Stamp`, by an access before this one
};

VcdWriter::VcdWriter(std::ostream& out, uint64_t ticksPerSecond, uint32_t portBase)
    : state_(std::make_unique<State>(out, ticksPerSecond, portBase)) {}
VcdWriter::~VcdWriter() = default;

void VcdWriter::Access(const PortAccess& a, uint64_t ticks) {
    State& s = *state_;
    Output& o = s.O;
    if (s.Time == VcdTime::TraceClock) {
        if (!s.Origin) s.Origin = ticks;
        const uint64_t since = ticks >= *s.Origin ? ticks - *s.Origin : 0;
        s.Now = std::max(s.Now, ToUnits(since, s.TicksPerSecond, s.Scale.UnitsPerSecond));
    }
    if ((a.Flags & AccessFaulted) != 0) return;
    if (a.Kind == AccessKind::Write && (a.Port == s.DataPort || a.Port == s.ControlPort)) {
        const PortRegister reg = a.Port == s.DataPort ? PortRegister::Data : PortRegister::Control;
        bool stamped = false;
        for (std::size_t w = 0; w < WireCount; ++w) {
            const ConnectorPin& pin = ConnectorPins[w];
            if (pin.Register != reg) continue;
            const char value = PinLevel(pin, a.Value) ? '1' : '0';
            if (value == s.Level[w]) continue;
            if (!stamped) {
                if (s.Changed && s.Now <= s.Stamp) s.Now = s.Stamp + 1;
                if (s.Now != s.Stamp) {
                    o.Put('#');
                    o.Number(s.Now);
                    o.Put('\n');
                }
                s.Stamp = s.Now;
                stamped = s.Changed = true;
            }
            s.Level[w] = value;
            o.Put(value);
            o.Put(Id(w));
            o.Put('\n');
        }
    }
    if (s.Time == VcdTime::Modelled) {
        if (a.Kind == AccessKind::Write || a.Kind == AccessKind::Read) s.Now += ModelledUnitsPerAccess;
        if (a.Kind == AccessKind::Wait) s.Now += ModelledUnitsPerMs * a.Port;
    }
}

VcdTime VcdWriter::Finish() {
    State& s = *state_;
    // The end of the session, so that the last levels have a length.
    if (s.Now > s.Stamp) {
        s.O.Put('#');
        s.O.Number(s.Now);
        s.O.Put('\n');
    }
    s.O.Flush();
    return s.Time;
}

VcdTime WriteVcd(std::ostream& out, const TraceContents& trace, uint32_t portBase) {
    VcdWriter writer(out, trace.Timed() ? trace.TicksPerSecond : 0, portBase);
    for (std::size_t i = 0; i < trace.Accesses.size(); ++i) writer.Access(trace.Accesses[i], trace.Timed() ? trace.Ticks[i] : 0);
    return writer.Finish();
}
