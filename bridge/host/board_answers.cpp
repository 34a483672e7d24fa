#include "bridge/host/board_answers.hpp"

#include <algorithm>
#include <charconv>

#include "bridge/protocol.hpp"

std::optional<BoardAnswer> BoardAnswerReader::Feed(uint8_t byte) {
    switch (state_) {
        case State::Idle:
            if (byte == bridge::MsgAck) {
                state_ = State::AckSeq;
            } else if (byte == bridge::MsgNak) {
                state_ = State::NakSeq;
            } else if (byte == bridge::MsgLineStart) {
                state_ = State::Text;
                text_.clear();
            } else {
                ++noise_;
            }
            return std::nullopt;
        case State::AckSeq: state_ = State::Idle; return BoardAnswer{BoardAnswer::Ack, byte, {}};
        case State::NakSeq: state_ = State::Idle; return BoardAnswer{BoardAnswer::Nak, byte, {}};
        case State::Text:
            if (byte == bridge::MsgLineEnd) {
                state_ = State::Idle;
                return BoardAnswer{BoardAnswer::Line, 0, std::move(text_)};
            }
            if (byte < 0x20 || byte > 0x7E || text_.size() >= bridge::MaxLineLength) {
                ++noise_;  // not the board's line after all
                state_ = State::Idle;
                return Feed(byte);
            }
            text_.push_back(static_cast<char>(byte));
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<BoardLine> ParseBoardLine(std::string_view text) {
    const std::string_view prefix = bridge::LinePrefix;
    if (text.substr(0, prefix.size()) != prefix) return std::nullopt;
    BoardLine line;
    bool sawVersion = false, sawAfter = false;
    std::size_t at = prefix.size();
    while (at < text.size()) {
        while (at < text.size() && text[at] == ' ') ++at;
        const std::size_t end = std::min(text.find(' ', at), text.size());
        const std::string_view field = text.substr(at, end - at);
        at = end;
        const std::size_t equals = field.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view key = field.substr(0, equals), value = field.substr(equals + 1);
        if (key == bridge::KeyAfter) {
            line.AfterHello = value == bridge::AfterHello;
            sawAfter = true;
            continue;
        }
        uint32_t number = 0;
        if (std::from_chars(value.data(), value.data() + value.size(), number).ec != std::errc()) continue;
        if (key == bridge::KeyVersion) {
            line.Version = number;
            sawVersion = true;
        } else if (key == bridge::KeyCpu) {
            line.Cpu = number;
        } else if (key == bridge::KeyBaud) {
            line.Baud = number;
        } else if (key == bridge::KeyWindow) {
            line.Window = number;
        } else if (key == bridge::KeyRejected) {
            line.Rejected = number;
        }
    }
    if (!sawVersion || !sawAfter) return std::nullopt;
    return line;
}
