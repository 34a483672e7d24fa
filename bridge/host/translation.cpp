#include "bridge/host/translation.hpp"

#include <algorithm>
#include <cmath>

#include "bridge/protocol.hpp"

namespace {

constexpr uint8_t CommandLines = 0x0E;  // select low, reset high, bits 2-3 high
constexpr uint8_t DataLines = 0x0F;
constexpr std::size_t CommandKept = 16384;  // longer than any one command of the driver's (the start-up picture)
constexpr double UnitSeconds = bridge::WaitUnitMicroseconds * 1e-6;

}  // namespace

void Translator::Access(const PortAccess& access, double seconds) {
    const std::size_t position = position_++;
    if (access.Kind == AccessKind::Wait || access.Kind == AccessKind::Mark) {
        decoder_.Access(access, position);
        return;
    }
    if (waitsFromGaps_ && last_ >= 0 && std::llround((seconds - last_) * 1e6) >= std::llround(WaitGapSeconds * 1e6)) {
        const auto units = static_cast<uint32_t>(std::min(std::ceil((seconds - last_) / UnitSeconds), 65535.0));
        DueWait(units, position);
    }
    last_ = seconds;
    decoder_.Access(access, position);
}

void Translator::DueWait(uint32_t units, std::size_t from) {
    if (!waits_.empty() && waits_.back().From == from) {
        waits_.back().Units = std::max(waits_.back().Units, units);  // a Sleep and the gap it left
    } else {
        waits_.push_back({from, units});
    }
}

void Translator::Item(const LinkItem& item) {
    model_.Feed(item);
    switch (item.Kind) {
        case LinkKind::Command:
        case LinkKind::Data: Send({item.Kind, item.Lines, item.Value}, item.Position); break;
        case LinkKind::DataRegister:
        case LinkKind::ControlRegister: Send({item.Kind, 0, item.Value}, item.Position); break;
        case LinkKind::Wait:  // an explicit wait: with the gap after it, before what follows it
            DueWait(std::min<uint32_t>(item.Value * 10, 65535), item.Position + 1);
            break;
        case LinkKind::Mark: break;
    }
}

void Translator::Send(const Step& step, std::size_t position) {
    std::size_t due = 0;
    for (; due < waits_.size() && waits_[due].From <= position; ++due) {
        const Step wait{LinkKind::Wait, 0, waits_[due].Units};
        Put(ops_, wait);
        Record(wait);
    }
    waits_.erase(waits_.begin(), waits_.begin() + static_cast<std::ptrdiff_t>(due));
    Put(ops_, step);
    switch (step.Kind) {
        case LinkKind::Command:
            command_.assign(1, static_cast<uint8_t>(step.Value));
            [[fallthrough]];
        case LinkKind::Data:
            if (step.Kind == LinkKind::Data && !command_.empty() && command_.size() < CommandKept) {
                command_.push_back(static_cast<uint8_t>(step.Value));
            }
            lines_ = step.Lines;
            upperLines_ = step.Lines & 0xF0;
            control_.reset();
            break;
        case LinkKind::DataRegister:
            lines_ = static_cast<uint8_t>(step.Value);
            if (!(step.Value & ResetLine)) command_.clear();
            break;
        case LinkKind::ControlRegister: control_ = static_cast<uint8_t>(step.Value); break;
        default: break;
    }
    Record(step);
}

// The power-up as the driver sends it, from the reset pulse to the display-on command.
void Translator::Record(const Step& step) {
    if (step.Kind == LinkKind::DataRegister && !(step.Value & ResetLine)) {
        powerUp_.clear();
        recording_ = true;
        powerUpCut_ = false;
        inPixels_ = false;
    }
    if (!recording_) return;
    if (step.Kind == LinkKind::Command) inPixels_ = step.Value == MemoryWriteCommand;
    if (inPixels_) return;
    if (powerUp_.size() >= PowerUpKeptSteps) {
        powerUpCut_ = true;
        recording_ = false;
        return;
    }
    if (step.Kind == LinkKind::Wait) {
        powerUp_.push_back({LinkKind::Wait, 0, std::min(step.Value, ReplayWaitCapUnits)});
        return;
    }
    powerUp_.push_back(step);
    if (step.Kind == LinkKind::Command && step.Value == DisplayOnCommand) recording_ = false;
}

void Translator::Put(OpWriter& out, const Step& step) {
    switch (step.Kind) {
        case LinkKind::Command:
        case LinkKind::Data: out.Byte(step.Lines, static_cast<uint8_t>(step.Value)); break;
        case LinkKind::DataRegister: out.DataRegister(static_cast<uint8_t>(step.Value)); break;
        case LinkKind::ControlRegister: out.ControlRegister(static_cast<uint8_t>(step.Value)); break;
        case LinkKind::Wait: out.Wait(step.Value); break;
        case LinkKind::Mark: break;
    }
}

// A command and its parameters, framed as the driver frames them.
void Translator::PutCommand(OpWriter& out, std::initializer_list<uint8_t> bytes) const {
    bool first = true;
    for (const uint8_t b : bytes) {
        out.Byte(static_cast<uint8_t>(upperLines_ | (first ? CommandLines : DataLines)), b);
        first = false;
    }
}

void Translator::Replay(OpWriter& out) const {
    out.ForgetLines();
    for (const Step& step : powerUp_) Put(out, step);
    const ControllerState& state = model_.State();
    if (!state.InReset && state.Format) {
        // The picture, every visible pixel (and the two beside the glass that share a column
        // address with one), two to a column address.
        constexpr int FirstAddress = GlassFirstColumn / 2;
        constexpr int LastAddress = (GlassFirstColumn + GlassWidth - 1) / 2;
        PutCommand(out, {0xBC, 0x00, 0x01, 0x02});
        PutCommand(out, {0x15, FirstAddress, LastAddress});
        PutCommand(out, {0x75, 0, GlassHeight - 1});
        PutCommand(out, {MemoryWriteCommand});
        const uint8_t data = upperLines_ | DataLines;
        for (int row = 0; row < GlassHeight; ++row) {
            for (int address = FirstAddress; address <= LastAddress; ++address) {
                const Colour12 a = model_.Cell(2 * address, row).value_or(0);
                const Colour12 b = model_.Cell(2 * address + 1, row).value_or(0);
                out.Byte(data, static_cast<uint8_t>(a >> 4));
                out.Byte(data, static_cast<uint8_t>((a & 0xF) << 4 | b >> 8));
                out.Byte(data, static_cast<uint8_t>(b));
            }
        }
        if (*state.Format == PixelFormat::OneByte) {
            PutCommand(out, {0xBC, 0x00, 0x00, 0x01});
        }
    }
    // Also without a format when the power-up was cut at its bound: it left these to the model.
    if (!state.InReset && (state.Format || powerUpCut_)) {
        if (state.Levels) {
            const auto& l = *state.Levels;
            PutCommand(out, {0xCE, l[0], l[1], l[2], l[3], l[4], l[5], l[6], l[7], l[8], l[9], l[10], l[11], l[12],
                             l[13], l[14], l[15], l[16], l[17], l[18], l[19]});
        }
        if (state.Mode) PutCommand(out, {*state.Mode});
        if (state.Contrast) PutCommand(out, {0x81, (*state.Contrast)[0], (*state.Contrast)[1]});
        if (state.Columns) PutCommand(out, {0x15, state.Columns->First, state.Columns->Last});
        if (state.Rows) PutCommand(out, {0x75, state.Rows->First, state.Rows->Last});
        PutCommand(out, {state.DisplayOn ? DisplayOnCommand : DisplayOffCommand});
    }
    if (!state.InReset && !command_.empty()) {
        out.Byte(static_cast<uint8_t>(upperLines_ | CommandLines), command_[0]);
        for (std::size_t i = 1; i < command_.size(); ++i) out.Byte(static_cast<uint8_t>(upperLines_ | DataLines), command_[i]);
    }
    if (control_) out.ControlRegister(*control_);
    out.DataRegister(lines_);
}
