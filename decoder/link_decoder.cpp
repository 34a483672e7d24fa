#include "decoder/link_decoder.hpp"

#include <cstdio>

#include "text/hex_text.hpp"

namespace {

// Data register: bit 0 selects command (0) or data (1), bit 1 is the reset line (low = reset).
constexpr uint8_t SelectLine = 0x01;
constexpr uint8_t ResetLine = 0x02;
// Control register: bit 0 is the serial data inverted, bit 1 the clock inverted. The panel
// takes a bit when the clock line rises at the connector: register bit 1 going from 1 to 0.
constexpr uint8_t DataBit = 0x01;
constexpr uint8_t ClockBit = 0x02;
constexpr uint8_t UnusedControlBits = 0x0C;

std::string Hex(uint32_t value) { return "0x" + HexText(value); }

}  // namespace

void LinkDecoder::Access(const PortAccess& access, std::size_t position) {
    if (access.Flags & AccessFaulted) return;  // it never reached the port
    switch (access.Kind) {
        case AccessKind::Write:
            if (access.Port == dataPort_) {
                WriteData(access.Value, position);
            } else if (access.Port == controlPort_) {
                WriteControl(access.Value, position);
            } else {
                Fault(position, "write of " + Hex(access.Value) + " to port " + Hex(access.Port) +
                                    ", neither data nor control register");
            }
            break;
        case AccessKind::Read: break;  // delay reads carry nothing
        case AccessKind::Wait:
        case AccessKind::Mark:
            FlushUnusedFraming();
            Emit(access.Kind == AccessKind::Wait ? LinkKind::Wait : LinkKind::Mark, access.Port, position);
            break;
    }
}

void LinkDecoder::Finish(std::size_t end) {
    CheckByteComplete(end);
    FlushUnusedFraming();
}

void LinkDecoder::WriteData(uint8_t value, std::size_t position) {
    CheckByteComplete(position);
    FlushUnusedFraming();
    data_ = value;
    framed_ = true;
    framingPosition_ = position;
    clocks_ = 0;
    reportedReset_ = false;
    if (!(value & ResetLine)) {
        bits_ = 0;  // a panel in reset forgets any half-received byte and all commands
        sawCommand_ = false;
    }
}

void LinkDecoder::WriteControl(uint8_t value, std::size_t position) {
    if (value & UnusedControlBits) Fault(position, "control bits 2 and 3 not zero: " + Hex(value));
    const bool edge = (control_ & ClockBit) && !(value & ClockBit);
    if (edge && (control_ & DataBit) != (value & DataBit)) Fault(position, "serial data changed on the clock edge");
    control_ = value;

    if (!edge) {
        // Set-up writes of a byte in progress belong to it; others are plain writes, held back
        // while a framing write might still turn out to be a plain one.
        if (!framed_ || clocks_ >= 8) {
            Emit(LinkKind::ControlRegister, value, position);
        } else if (clocks_ == 0) {
            held_.push_back({LinkKind::ControlRegister, value, position, position});
        }
        return;
    }
    if (!(data_ & ResetLine)) {  // the panel ignores the clock while it is held in reset
        if (!reportedReset_) Fault(position, "clock edges while the reset line is low: the panel ignores them");
        reportedReset_ = true;
        return;
    }
    held_.clear();
    ++clocks_;
    if (framed_ && clocks_ == 9) Fault(position, "extra clock edges after a byte");
    if (bits_ == 0) byteStart_ = framingPosition_;
    edges_[static_cast<std::size_t>(bits_)] = position;
    shift_ = static_cast<uint8_t>((shift_ << 1) | ((value & DataBit) ? 0 : 1));
    if (++bits_ < 8) return;
    bits_ = 0;
    const bool isData = (data_ & SelectLine) != 0;
    if (isData && !sawCommand_) Fault(position, "data " + Hex(shift_) + " with no command before it");
    if (!isData) sawCommand_ = true;
    sink_.Item({isData ? LinkKind::Data : LinkKind::Command, shift_, position, byteStart_, edges_});
}

void LinkDecoder::CheckByteComplete(std::size_t position) {
    if (framed_ && clocks_ > 0 && clocks_ < 8) {
        Fault(position, "byte with missing clock edges: " + std::to_string(clocks_) + " of 8");
    }
}

// A framing write followed by no clock was a plain data-register write after all.
void LinkDecoder::FlushUnusedFraming() {
    if (framed_ && clocks_ == 0) {
        Emit(LinkKind::DataRegister, data_, framingPosition_);
        for (const LinkItem& item : held_) sink_.Item(item);
    }
    held_.clear();
    framed_ = false;
}

void LinkDecoder::Emit(LinkKind kind, uint32_t value, std::size_t position) {
    sink_.Item({kind, value, position, position});
}

void LinkDecoder::Fault(std::size_t position, std::string what) { sink_.Fault({position, std::move(what)}); }

LinkDecoding DecodeLink(std::span<const PortAccess> accesses, uint32_t portBase) {
    struct Collect final : LinkSink {
        LinkDecoding Result;
        void Item(const LinkItem& item) override { Result.Items.push_back(item); }
        void Fault(const LinkFault& fault) override { Result.Faults.push_back(fault); }
    } collect;
    LinkDecoder decoder(portBase, collect);
    for (std::size_t i = 0; i < accesses.size(); ++i) decoder.Access(accesses[i], i);
    decoder.Finish(accesses.size());
    return std::move(collect.Result);
}

std::string Describe(const LinkItem& item) {
    char text[32];
    switch (item.Kind) {
        case LinkKind::Command: std::snprintf(text, sizeof text, "C %02X", item.Value); break;
        case LinkKind::Data: std::snprintf(text, sizeof text, "D %02X", item.Value); break;
        case LinkKind::DataRegister: std::snprintf(text, sizeof text, "data-register %02X", item.Value); break;
        case LinkKind::ControlRegister: std::snprintf(text, sizeof text, "control-register %02X", item.Value); break;
        case LinkKind::Wait: std::snprintf(text, sizeof text, "wait %u", item.Value); break;
        case LinkKind::Mark: std::snprintf(text, sizeof text, "mark %u", item.Value); break;
    }
    return text;
}

std::vector<std::string> Describe(std::span<const LinkItem> items) {
    std::vector<std::string> out;
    out.reserve(items.size());
    for (const LinkItem& item : items) out.push_back(Describe(item));
    return out;
}
