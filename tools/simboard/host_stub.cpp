#include "host_stub.hpp"

#include "bridge/protocol.hpp"

std::vector<uint8_t> HostStub::Frame(uint8_t seq, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> out(payload.size() + bridge::FrameOverhead);
    out.resize(bridge::EncodeFrame(seq, payload.data(), static_cast<unsigned>(payload.size()), out.data()));
    return out;
}

void HostStub::Collect() {
    const std::vector<uint8_t> out = board_.TakeOutput();
    pending_.insert(pending_.end(), out.begin(), out.end());
    std::size_t used = 0;
    while (used < pending_.size()) {
        const uint8_t kind = pending_[used];
        if (kind == bridge::MsgAck || kind == bridge::MsgNak) {
            if (used + 2 > pending_.size()) break;
            replies_.push_back({kind == bridge::MsgAck ? Reply::Ack : Reply::Nak, pending_[used + 1], {}});
            used += 2;
        } else if (kind == bridge::MsgLineStart) {
            std::size_t end = used + 1;
            while (end < pending_.size() && pending_[end] != bridge::MsgLineEnd) ++end;
            if (end == pending_.size()) break;
            replies_.push_back({Reply::Line, 0, std::string(pending_.begin() + static_cast<long>(used) + 1,
                                                            pending_.begin() + static_cast<long>(end))});
            used = end + 1;
        } else {
            replies_.push_back({Reply::Line, kind, "unexpected byte"});
            ++used;
        }
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(used));
}

std::vector<Reply> HostStub::Await(std::size_t count, uint64_t maxCycles) {
    const uint64_t end = board_.Cycle() + maxCycles;
    Collect();
    while (replies_.size() < count && board_.Cycle() < end) {
        if (!board_.Step()) break;
        Collect();
    }
    std::vector<Reply> out;
    out.swap(replies_);
    return out;
}

bool HostStub::Hello(uint8_t seq) {
    SendFrame(seq, {bridge::OpHello});
    for (const Reply& reply : Await(1, 2000000)) {
        if (reply.Kind == Reply::Line && reply.Text.find("after=hello") != std::string::npos) return true;
    }
    return false;
}
