#include "tools/panel/wave.hpp"

#include <algorithm>
#include <cstdio>

#include "tools/panel/connector.hpp"

namespace {

// The two registers as last written; -1 before the first write.
struct Registers {
    int Data = -1;
    int Control = -1;
};

LineLevel Level(const Registers& r, const ConnectorPin& pin) {
    const int reg = pin.Register == PortRegister::Data ? r.Data : r.Control;
    if (reg < 0) return LineLevel::Unknown;
    return PinLevel(pin, static_cast<uint8_t>(reg)) ? LineLevel::High : LineLevel::Low;
}

ConnectorLines LinesOf(const Registers& r) {
    return {
        .Strobe = Level(r, ConnectorPins[0]),
        .AutoFeed = Level(r, ConnectorPins[1]),
        .Select = Level(r, ConnectorPins[2]),
        .Reset = Level(r, ConnectorPins[3]),
        .Upper = r.Data < 0 ? -1 : (r.Data >> 4) & 0x0F,
    };
}

// Which accesses the diagram shows, and the register levels they leave.
class Ports {
public:
    explicit Ports(uint32_t portBase) : data_(portBase), control_(portBase + 2) {}
    bool IsData(const PortAccess& a) const { return Reaches(a) && a.Kind == AccessKind::Write && a.Port == data_; }
    bool IsControl(const PortAccess& a) const {
        return Reaches(a) && a.Kind == AccessKind::Write && a.Port == control_;
    }
    bool IsWrite(const PortAccess& a) const { return IsData(a) || IsControl(a); }
    // A step of the diagram: a write to either register, a read, a wait or a mark that happened.
    bool IsStep(const PortAccess& a) const { return Reaches(a) && (a.Kind != AccessKind::Write || IsWrite(a)); }
    static bool IsBreak(const PortAccess& a) {
        return Reaches(a) && (a.Kind == AccessKind::Wait || a.Kind == AccessKind::Mark);
    }
    void Apply(const PortAccess& a, Registers& r) const {
        if (IsData(a)) r.Data = a.Value;
        if (IsControl(a)) r.Control = a.Value;
    }

private:
    static bool Reaches(const PortAccess& a) { return (a.Flags & AccessFaulted) == 0; }
    uint32_t data_;
    uint32_t control_;
};

char LevelChar(LineLevel level) { return level == LineLevel::High ? '1' : level == LineLevel::Low ? '0' : '?'; }

}  // namespace

std::string LevelText(const ConnectorLines& lines) {
    std::string text{LevelChar(lines.Strobe), LevelChar(lines.AutoFeed), LevelChar(lines.Select),
                     LevelChar(lines.Reset)};
    text += lines.Upper < 0 ? '?' : lines.Upper == 0 ? '0' : lines.Upper == 0x0F ? '1' : 'x';
    return text;
}

std::optional<ByteWave> FindByteWave(std::span<const PortAccess> accesses, const Session& session, std::size_t n) {
    if (n >= session.Bytes.size()) return std::nullopt;  // RunSession's: every byte kept
    return FindByteWave(TraceStretch{accesses}, session, session.Bytes[n], n);
}

StretchCollector::StretchCollector(uint32_t portBase, const LinkItem& byte)
    : portBase_(portBase), from_(byte.Start > Reach ? byte.Start - Reach : 0), to_(byte.Position + Reach) {
    stretch_.Offset = from_;
}

void StretchCollector::Access(const PortAccess& a) {
    const std::size_t position = seen_++;
    if (position < from_) {
        Registers r{stretch_.DataBefore, stretch_.ControlBefore};
        Ports(portBase_).Apply(a, r);
        stretch_.DataBefore = r.Data;
        stretch_.ControlBefore = r.Control;
    } else if (position < to_) {
        kept_.push_back(a);
    }
}

TraceStretch StretchCollector::Stretch() const {
    TraceStretch stretch = stretch_;
    stretch.Accesses = kept_;
    return stretch;
}

std::optional<ByteWave> FindByteWave(const TraceStretch& stretch, const Session& session, const LinkItem& byte,
                                     std::size_t n) {
    const std::span<const PortAccess> accesses = stretch.Accesses;
    const std::size_t offset = stretch.Offset;  // accesses[i] is the trace's access offset + i
    if (byte.Start < offset || byte.Position >= offset + accesses.size()) return std::nullopt;
    const Ports ports(session.PortBase);

    // The byte: from its framing write to its last clock edge and the delay reads after it.
    const std::size_t start = byte.Start - offset;
    std::size_t end = byte.Position - offset + 1;
    while (end < accesses.size() && !ports.IsWrite(accesses[end]) && !Ports::IsBreak(accesses[end])) ++end;

    // Context: a few writes either side, with what lies between them; a wait or mark ends it.
    std::size_t first = start;
    for (int writes = 0; first > 0;) {
        const PortAccess& a = accesses[first - 1];
        if (ports.IsWrite(a) && ++writes > ContextWritesBefore) break;
        --first;
        if (Ports::IsBreak(a)) break;
    }
    std::size_t last = end;  // exclusive
    for (int writes = 0; last < accesses.size();) {
        const PortAccess& a = accesses[last];
        if (ports.IsWrite(a) && ++writes > ContextWritesAfter) break;
        ++last;
        if (Ports::IsBreak(a)) break;
    }

    ByteWave wave;
    wave.Index = n;
    wave.PortBase = session.PortBase;
    wave.IsData = byte.Kind == LinkKind::Data;
    wave.Value = static_cast<uint8_t>(byte.Value);
    Registers registers{stretch.DataBefore, stretch.ControlBefore};
    for (std::size_t i = 0; i < first; ++i) ports.Apply(accesses[i], registers);
    wave.Before = LinesOf(registers);

    for (std::size_t i = first; i < last; ++i) {
        const PortAccess& a = accesses[i];
        if (!ports.IsStep(a)) continue;
        ports.Apply(a, registers);
        WaveStep step{.Kind = WaveStepKind::DelayRead, .Position = offset + i, .Value = a.Value, .Lines = LinesOf(registers)};
        step.InByte = i >= start && i < end;
        switch (a.Kind) {
            case AccessKind::Write: step.Kind = ports.IsData(a) ? WaveStepKind::DataWrite : WaveStepKind::ControlWrite; break;
            case AccessKind::Read: step.Kind = WaveStepKind::DelayRead; break;
            case AccessKind::Wait: step.Kind = WaveStepKind::Wait; step.Value = a.Port; break;
            case AccessKind::Mark: step.Kind = WaveStepKind::Mark; step.Value = a.Port; break;
        }
        const auto edge = std::find(byte.Edges.begin(), byte.Edges.end(), offset + i);
        if (edge != byte.Edges.end()) step.Bit = 7 - static_cast<int>(edge - byte.Edges.begin());
        wave.Steps.push_back(step);
    }
    for (const LinkFault& fault : session.Faults.Listed()) {
        if (fault.Position >= offset + first && fault.Position < offset + last) {
            wave.Faults.push_back("at access " + std::to_string(fault.Position) + ": " + fault.What);
        }
    }
    return wave;
}

std::string ByteWaveTitle(const ByteWave& wave) {
    char text[32];
    std::snprintf(text, sizeof text, "%s 0x%02X", wave.IsData ? "data" : "command", wave.Value);
    return text;
}

std::string ByteWaveFileName(std::size_t index) { return "byte-" + std::to_string(index) + ".svg"; }
