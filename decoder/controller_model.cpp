/*
 * Replays decoded link items through a model of the controller. A command takes its parameter
 * count from the Commands table. Data then fills the parameters, becomes pixels, or is reported
 * and ignored. A data-register write with the reset line low clears the state and memory. A new
 * command, a reset or Finish each close the open command through EndCommand, which reports short
 * parameter lists and split pixel pairs. Faults are logged with their stream positions, and the
 * replay carries on after each one.
 */
#include "decoder/controller_model.hpp"

#include <algorithm>
#include <cstdio>

#include "text/hex_text.hpp"

namespace {

constexpr uint16_t Unwritten = GlassCells::Unwritten;
// Only this bit of a data-register write matters to the model; the other line bits are ignored.
constexpr uint8_t ResetLine = 0x02;  // data-register bit 1, low = reset

// Every command the driver sends, with its parameter count (0x5C takes pixels instead).
struct CommandShape {
    uint8_t Code;
    uint8_t Parameters;
};
// A code missing here is reported as unknown and its data is ignored. A wrong count makes the
// following data show up as extra, or the command as short.
constexpr CommandShape Commands[] = {
    {0x94, 0}, {0xD1, 0}, {0x20, 1},  {0xCA, 1}, {0xF7, 3}, {0xA6, 0}, {0xA7, 0},
    {0xD6, 0}, {0x81, 2}, {0xF2, 2},  {0xCE, 20}, {0xBB, 1}, {0xBC, 3}, {0x15, 2},
    {0x75, 2}, {0x8E, 4}, {0x95, 0},  {0xD2, 0}, {DisplayOnCommand, 0}, {DisplayOffCommand, 0},
    {MemoryWriteCommand, 0},
};

std::string HexList(const std::vector<uint8_t>& bytes) {
    std::string text;
    for (const uint8_t b : bytes) text += (text.empty() ? "" : " ") + HexText(b);
    return text;
}

}  // namespace

Rgb Render(Colour12 colour) {
    // Example: 0x0F80 renders as (255, 136, 0).
    return {static_cast<uint8_t>((colour >> 8 & 0xF) * 17), static_cast<uint8_t>((colour >> 4 & 0xF) * 17),
            static_cast<uint8_t>((colour & 0xF) * 17)};
}

// 512 x 256 = 131072 cells, all unwritten until a memory write reaches them.
ControllerModel::ControllerModel() : memory_(MemoryColumns * MemoryRows, Unwritten) {}

void ControllerModel::Feed(const LinkItem& item) {
    switch (item.Kind) {
        case LinkKind::Command:
            // Any command or data ends the modelled reset, even if the reset line has not been
            // written high.
            state_.InReset = false;
            StartCommand(static_cast<uint8_t>(item.Value), item.Position);
            break;
        case LinkKind::Data:
            state_.InReset = false;
            TakeData(static_cast<uint8_t>(item.Value), item.Position);
            break;
        case LinkKind::DataRegister:
            // Writing the line high only leaves reset. Every write with it low clears the state
            // and memory again.
            if (item.Value & ResetLine) {
                state_.InReset = false;
            } else {
                Reset(item.Position);
            }
            break;
        case LinkKind::ControlRegister:
        case LinkKind::Wait:
        case LinkKind::Mark: break;
    }
}

void ControllerModel::Finish(std::size_t position) { EndCommand(position); }

std::optional<Colour12> ControllerModel::Cell(int column, int row) const {
    const uint16_t cell = memory_[static_cast<std::size_t>(row) * MemoryColumns + column];
    if (cell == Unwritten) return std::nullopt;
    return cell;
}

GlassCells ControllerModel::Glass() const {
    GlassCells glass;
    glass.State = state_;
    for (int y = 0; y < GlassHeight; ++y) {
        // Glass column x of row y is memory column 3 + x of row y, so each glass row is one
        // contiguous run of 98 cells.
        const auto row = memory_.begin() + static_cast<std::ptrdiff_t>((GlassFirstRow + y) * MemoryColumns + GlassFirstColumn);
        std::copy(row, row + GlassWidth, glass.Cells.begin() + y * GlassWidth);
    }
    return glass;
}

Image Visible(const GlassCells& glass) {
    Image picture(GlassWidth, GlassHeight);
    if (!glass.State.DisplayOn || glass.State.InReset) return picture;
    for (int y = 0; y < GlassHeight; ++y) {
        for (int x = 0; x < GlassWidth; ++x) {
            const uint16_t cell = glass.Cells[static_cast<std::size_t>(y * GlassWidth + x)];
            if (cell != Unwritten) picture.Set(x, y, Render(cell));
        }
    }
    return picture;
}

std::string StateText(const GlassCells& glass) {
    const ControllerState& state = glass.State;
    std::string text = state.InReset ? "in reset, " : "";
    text += state.DisplayOn ? "display on" : "display off";
    text += ", mode " + (state.Mode ? HexText(*state.Mode) : "not set");
    text += ", contrast " + (state.Contrast ? HexText((*state.Contrast)[0]) + " " + HexText((*state.Contrast)[1]) : "not set");
    // Counts only the unwritten glass cells, not the rest of memory.
    const auto unwritten = std::count(glass.Cells.begin(), glass.Cells.end(), Unwritten);
    if (unwritten > 0) text += ", " + std::to_string(unwritten) + " pixels unwritten";
    return text;
}

void ControllerModel::StartCommand(uint8_t code, std::size_t position) {
    // Closing the previous command first means a short parameter list is reported at the position
    // of the command that cut it off.
    EndCommand(position);
    command_ = code;
    parameters_.clear();
    const auto shape = std::find_if(std::begin(Commands), std::end(Commands),
                                    [code](const CommandShape& s) { return s.Code == code; });
    if (shape == std::end(Commands)) {
        Fault(position, "unknown command " + HexText(code));
        expect_ = Expect::Ignore;  // its parameters, if any, mean nothing to us
        return;
    }
    needed_ = shape->Parameters;
    // 0x5C has zero parameters in the table, so it must be tested before the needed_ == 0 case.
    if (code == MemoryWriteCommand) {
        BeginMemoryWrite(position);
    } else if (needed_ == 0) {
        // Parameterless commands take effect at once, and any data after them is reported as
        // extra.
        Apply(position);
        expect_ = Expect::Nothing;
    } else {
        expect_ = Expect::Parameters;
    }
}

void ControllerModel::TakeData(uint8_t value, std::size_t position) {
    switch (expect_) {
        case Expect::Nothing:
            // Reported once: Ignore swallows the rest of the data until the next command.
            Fault(position, "data " + HexText(value) + " beyond the " + std::to_string(needed_) +
                                " parameters of command " + HexText(command_));
            expect_ = Expect::Ignore;
            break;
        case Expect::Parameters:
            parameters_.push_back(value);
            // Apply runs on the last parameter, so a command that received all its parameters
            // never reaches EndCommand's fault.
            if (parameters_.size() == needed_) {
                Apply(position);
                expect_ = Expect::Nothing;
            }
            break;
        case Expect::Pixels: WritePixelByte(value, position); break;
        case Expect::Ignore: break;
    }
}

void ControllerModel::EndCommand(std::size_t position) {
    if (expect_ == Expect::Parameters) {
        Fault(position, "command " + HexText(command_) + " got " + std::to_string(parameters_.size()) + " of " +
                            std::to_string(needed_) + " parameters");
    }
    // A packed pair cut short is dropped. The one-byte format never leaves bytes in pair_.
    if (expect_ == Expect::Pixels && !pair_.empty()) {
        Fault(position, "memory write ended inside a pixel pair (" + std::to_string(pair_.size()) + " of 3 bytes)");
    }
    expect_ = Expect::Nothing;
    pair_.clear();
}

void ControllerModel::Reset(std::size_t position) {
    EndCommand(position);
    // The mode, contrast, format, levels and windows all become unset and the display off, so a
    // memory write after a reset needs them sent again.
    state_ = ControllerState();
    state_.InReset = true;
    std::fill(memory_.begin(), memory_.end(), Unwritten);
    expect_ = Expect::Ignore;  // until the first command; the link decoder reports such data
}

void ControllerModel::Apply(std::size_t position) {
    const std::vector<uint8_t>& p = parameters_;
    switch (command_) {
        case 0xA6:
        case 0xA7: state_.Mode = command_; break;
        case DisplayOnCommand: state_.DisplayOn = true; break;
        case DisplayOffCommand: state_.DisplayOn = false; break;
        case 0x81: state_.Contrast = {p[0], p[1]}; break;
        case 0x15: state_.Columns = AddressRange{p[0], p[1]}; break;
        case 0x75: state_.Rows = AddressRange{p[0], p[1]}; break;
        case 0xBC:
            // Only the two formats the driver sends are accepted. Any other clears the format, so
            // the next memory write is refused.
            if (p == std::vector<uint8_t>{0x00, 0x00, 0x01}) {
                state_.Format = PixelFormat::OneByte;
            } else if (p == std::vector<uint8_t>{0x00, 0x01, 0x02}) {
                state_.Format = PixelFormat::Packed12;
            } else {
                Fault(position, "data format BC " + HexList(p) + " is not one this panel model knows");
                state_.Format.reset();
            }
            break;
        case 0xCE: {
            std::array<uint8_t, 20> levels{};
            for (std::size_t i = 0; i < levels.size(); ++i) {
                // An out-of-range level is reported, but it is masked to 4 bits and still kept.
                if (p[i] > 0x0F) Fault(position, "colour level " + HexText(p[i]) + " is wider than 4 bits");
                levels[i] = p[i] & 0x0F;
            }
            state_.Levels = levels;
            break;
        }
        default: break;  // set-up commands whose effect the pictures do not depend on
    }
}

void ControllerModel::BeginMemoryWrite(std::size_t position) {
    std::string missing;
    const auto need = [&missing](bool present, const char* what) {
        if (!present) missing += (missing.empty() ? "" : ", ") + std::string(what);
    };
    need(state_.Format.has_value(), "data format (BC)");
    need(state_.Columns.has_value(), "column window (15)");
    need(state_.Rows.has_value(), "row window (75)");
    // Levels are needed only for the one-byte format, since packed pixels carry their colour
    // directly. All missing settings are listed together in one fault.
    need(state_.Format != PixelFormat::OneByte || state_.Levels.has_value(), "colour levels (CE)");
    if (!missing.empty()) {
        Fault(position, "memory write before the " + missing + " was set; its pixels are dropped");
        expect_ = Expect::Ignore;
        return;
    }
    expect_ = Expect::Pixels;
    column_ = state_.Columns->First;
    row_ = state_.Rows->First;
    outside_ = false;
    reportedOutside_ = false;
}

void ControllerModel::WritePixelByte(uint8_t value, std::size_t position) {
    if (state_.Format == PixelFormat::OneByte) {
        const std::array<uint8_t, 20>& l = *state_.Levels;
        // Example: byte 0xE5 takes red from l[7], green from l[8 + 1] and blue from l[16 + 1].
        Store({static_cast<Colour12>(l[value >> 5] << 8 | l[8 + (value >> 2 & 7)] << 4 | l[16 + (value & 3)])},
              position);
        return;
    }
    pair_.push_back(value);
    if (pair_.size() < 3) return;
    // Example: bytes 0x12 0x34 0x56 give pixels 0x123 and 0x456.
    Store({static_cast<Colour12>(pair_[0] << 4 | pair_[1] >> 4),
           static_cast<Colour12>((pair_[1] & 0xF) << 8 | pair_[2])},
          position);
    pair_.clear();
}

// Writes the pixels of one column address and moves on: along the row to the window's last
// column, then to its first column one row down. Past the last row the window is used up.
void ControllerModel::Store(std::initializer_list<Colour12> pixels, std::size_t position) {
    if (outside_) {
        if (!reportedOutside_) Fault(position, "pixel outside the window");
        reportedOutside_ = true;
        return;
    }
    // A packed column address c fills memory columns 2c and 2c + 1. In the one-byte format,
    // address and memory column are the same.
    int column = column_ * static_cast<int>(pixels.size());
    for (const Colour12 pixel : pixels) memory_[static_cast<std::size_t>(row_) * MemoryColumns + column++] = pixel;
    if (++column_ > state_.Columns->Last) {
        column_ = state_.Columns->First;
        // Past the last row, further pixels are reported once per memory write, because
        // BeginMemoryWrite clears both flags.
        outside_ = ++row_ > state_.Rows->Last;
    }
}

void ControllerModel::Fault(std::size_t position, std::string what) {
    faults_.Add({position, std::move(what)});
}
