#include "bridge/host/board_answers.hpp"

#include <algorithm>
#include <charconv>

#include "bridge/protocol.hpp"

namespace {

// " check=XXXX" at the end of the line: where it starts, or npos.
std::size_t CheckField(std::string_view text) {
    const std::string_view key = " check=";
    const std::size_t at = text.rfind(key);
    if (at == std::string_view::npos || text.size() != at + key.size() + 4 || key.substr(1, 5) != bridge::KeyCheck)
        return std::string_view::npos;
    return at;
}

bool CheckHolds(std::string_view text) {
    const std::size_t at = CheckField(text);
    if (at == std::string_view::npos) return false;
    uint16_t stated = 0;
    const std::string_view hex = text.substr(at + 7);
    const auto [end, error] = std::from_chars(hex.data(), hex.data() + hex.size(), stated, 16);
    if (error != std::errc() || end != hex.data() + hex.size()) return false;
    return bridge::CheckOf(reinterpret_cast<const uint8_t*>(text.data()), static_cast<unsigned>(at)) == stated;
}

}  // namespace

std::optional<BoardAnswer> BoardAnswerReader::Fail(uint8_t byte) {
    // Not an answer after all: its first byte was noise; what followed is read afresh.
    ++noise_;
    const uint8_t got = got_;
    uint8_t kept[sizeof answer_];
    std::copy(answer_ + 1, answer_ + got, kept);
    state_ = State::Idle;
    got_ = 0;
    std::optional<BoardAnswer> found;
    for (uint8_t i = 0; i + 1 < got; ++i) {
        if (std::optional<BoardAnswer> a = Feed(kept[i])) found = std::move(a);
    }
    if (std::optional<BoardAnswer> a = Feed(byte)) found = std::move(a);
    return found;
}

std::optional<BoardAnswer> BoardAnswerReader::Feed(uint8_t byte) {
    switch (state_) {
        case State::Idle:
            if (byte == bridge::MsgAck || byte == bridge::MsgNak) {
                state_ = State::Answer;
                answer_[0] = byte;
                got_ = 1;
                need_ = static_cast<uint8_t>(byte == bridge::MsgAck ? bridge::AckLength : bridge::NakLength);
            } else if (byte == bridge::MsgLineStart) {
                state_ = State::Text;
                text_.clear();
            } else {
                ++noise_;
            }
            return std::nullopt;
        case State::Answer: {
            answer_[got_++] = byte;
            if (got_ < need_) return std::nullopt;
            const uint16_t check = bridge::CheckOf(answer_, need_ - 2u);
            if ((answer_[need_ - 2] << 8 | answer_[need_ - 1]) != check) {
                --got_;
                return Fail(byte);
            }
            state_ = State::Idle;
            got_ = 0;
            BoardAnswer answer{answer_[0] == bridge::MsgAck ? BoardAnswer::Ack : BoardAnswer::Nak, answer_[1], 0, {}, true};
            if (answer.What == BoardAnswer::Nak) answer.Overruns = static_cast<uint16_t>(answer_[2] | answer_[3] << 8);
            return answer;
        }
        case State::Text:
            if (byte == bridge::MsgLineEnd) {
                state_ = State::Idle;
                const bool checked = CheckHolds(text_);
                return BoardAnswer{BoardAnswer::Line, 0, 0, std::move(text_), checked};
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

std::string_view WithoutCheck(std::string_view text) {
    const std::size_t at = CheckField(text);
    return at == std::string_view::npos ? text : text.substr(0, at);
}

std::optional<BoardLine> ParseBoardLine(std::string_view text, bool checked) {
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
        } else if (key == bridge::KeyClock) {
            line.Clock = number;
        } else if (key == bridge::KeyRejected) {
            line.Rejected = number;
        } else if (key == bridge::KeyOverruns) {
            line.Overruns = number;
        }
    }
    if (!sawVersion || !sawAfter) return std::nullopt;
    if (line.Version >= 2 && !checked) return std::nullopt;  // every line from version 2 carries its check
    return line;
}
