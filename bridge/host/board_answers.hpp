// What the board says (bridge/README.md): acknowledgements, out-of-order answers and its line,
// read from the serial line's bytes however they are cut, each held to its check. Anything else
// is noise, counted.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct BoardAnswer {
    enum Kind : uint8_t { Ack, Nak, Line } What;
    uint8_t Seq = 0;        // Ack, Nak
    uint16_t Overruns = 0;  // Nak: the bytes the board's receiver has lost since its reset
    std::string Text;       // Line: without the 01 and the 0A, its check included
    bool Checked = false;   // Line: its text ends in a check that holds (every board line from version 2)
};

class BoardAnswerReader {
public:
    std::optional<BoardAnswer> Feed(uint8_t byte);
    uint64_t Noise() const { return noise_; }

private:
    std::optional<BoardAnswer> Fail(uint8_t byte);

    enum class State : uint8_t { Idle, Answer, Text } state_ = State::Idle;
    uint8_t answer_[6]{};  // the longest answer: an out-of-order one
    uint8_t got_ = 0, need_ = 0;
    std::string text_;
    uint64_t noise_ = 0;
};

// The board's line, as far as the host needs it.
struct BoardLine {
    uint32_t Version = 0;
    uint32_t Cpu = 0;
    uint32_t Baud = 0;
    uint32_t Window = 0;
    uint32_t Clock = 0;     // the panel's clock in Hz, as the board makes it (version 2 on)
    uint32_t Rejected = 0;
    uint32_t Overruns = 0;  // bytes its receiver lost on the line since its reset (version 2 on)
    bool AfterHello = false;  // the answer to a hello; otherwise the board has just been reset
};
// Empty when the text is not a board's line (another device, noise), or a line of version 2 or
// later whose check does not hold. A line of version 1 (no check) is read only for its version.
std::optional<BoardLine> ParseBoardLine(std::string_view text, bool checked);
// The line's text without its check: what a person reads.
std::string_view WithoutCheck(std::string_view text);
