#include "bridge/host/ops.hpp"

#include <algorithm>

#include "bridge/protocol.hpp"

uint32_t PayloadWaitUnits(const Payload& payload) {
    uint32_t units = 0;
    for (std::size_t at = 0; at < payload.size();) {
        const unsigned length = bridge::OpLength(payload[at], at + 1 < payload.size() ? payload[at + 1] : 0);
        if (length == 0 || at + length > payload.size()) break;  // the writer makes no such payload
        if (payload[at] == bridge::OpWait) units += payload[at + 1] | payload[at + 2] << 8;
        at += length;
    }
    return units;
}

Payload& OpWriter::Room(std::size_t bytes) {
    if (!open_ || payloads_.back().size() + bytes > bridge::MaxPayload) {
        payloads_.emplace_back();
        payloads_.back().reserve(bridge::MaxPayload);
        open_ = true;
        run_ = false;
    }
    return payloads_.back();
}

void OpWriter::Byte(uint8_t lines, uint8_t value) {
    if (lines_ != lines) DataRegister(lines);
    if (run_ && open_ && payloads_.back().size() < bridge::MaxPayload &&
        payloads_.back()[runCount_] < bridge::MaxBytesPerOp) {
        Payload& payload = payloads_.back();
        ++payload[runCount_];
        payload.push_back(value);
        return;
    }
    Payload& payload = Room(bridge::OpLength(bridge::OpClockOut, 1));
    payload.push_back(bridge::OpClockOut);
    runCount_ = payload.size();
    payload.push_back(1);
    payload.push_back(value);
    run_ = true;
}

void OpWriter::DataRegister(uint8_t value) {
    Payload& payload = Room(bridge::OpLength(bridge::OpDataRegister, value));
    payload.insert(payload.end(), {bridge::OpDataRegister, value});
    run_ = false;
    lines_ = value;
}

void OpWriter::ControlRegister(uint8_t value) {
    Payload& payload = Room(bridge::OpLength(bridge::OpControlRegister, value));
    payload.insert(payload.end(), {bridge::OpControlRegister, value});
    run_ = false;
}

void OpWriter::Wait(uint32_t units) {
    while (units > 0) {
        const uint32_t part = std::min<uint32_t>(units, 0xFFFF);
        Payload& payload = Room(bridge::OpLength(bridge::OpWait, static_cast<uint8_t>(part)));
        payload.insert(payload.end(), {bridge::OpWait, static_cast<uint8_t>(part), static_cast<uint8_t>(part >> 8)});
        run_ = false;
        units -= part;
    }
}

Payload OpWriter::Take(bool evenOpen) {
    if (payloads_.empty() || (payloads_.size() == 1 && open_ && !evenOpen)) return {};
    Payload first = std::move(payloads_.front());
    payloads_.pop_front();
    if (payloads_.empty()) {
        open_ = false;
        run_ = false;
    }
    return first;
}

void OpWriter::Clear() {
    payloads_.clear();
    open_ = false;
    run_ = false;
    lines_.reset();
}
