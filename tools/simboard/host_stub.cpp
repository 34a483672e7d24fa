#include "host_stub.hpp"

#include "bridge/protocol.hpp"

std::vector<uint8_t> HostStub::Frame(uint8_t seq, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> out(payload.size() + bridge::FrameOverhead);
    out.resize(bridge::EncodeFrame(seq, payload.data(), static_cast<unsigned>(payload.size()), out.data()));
    return out;
}

void HostStub::Collect() {
    for (const uint8_t byte : board_.TakeOutput()) {
        const uint64_t noise = reader_.Noise();
        const std::optional<BoardAnswer> answer = reader_.Feed(byte);
        if (reader_.Noise() != noise) replies_.push_back({Reply::Line, byte, "unexpected byte", 0});
        if (!answer) continue;
        switch (answer->What) {
            case BoardAnswer::Ack: replies_.push_back({Reply::Ack, answer->Seq, {}, 0}); break;
            case BoardAnswer::Nak: replies_.push_back({Reply::Nak, answer->Seq, {}, answer->Overruns}); break;
            case BoardAnswer::Line:
                replies_.push_back({Reply::Line, 0,
                                    answer->Checked ? std::string(WithoutCheck(answer->Text)) : "unchecked: " + answer->Text, 0});
                break;
        }
    }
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
