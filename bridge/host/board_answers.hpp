// What the board says (bridge/README.md): acknowledgements, out-of-order answers and its line,
// read from the serial line's bytes however they are cut. Anything else is noise, counted.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct BoardAnswer {
    enum Kind : uint8_t { Ack, Nak, Line } What;
    uint8_t Seq = 0;   // Ack, Nak
    std::string Text;  // Line: without the 01 and the 0A
};

class BoardAnswerReader {
public:
    std::optional<BoardAnswer> Feed(uint8_t byte);
    uint64_t Noise() const { return noise_; }

private:
    enum class State : uint8_t { Idle, AckSeq, NakSeq, Text } state_ = State::Idle;
    std::string text_;
    uint64_t noise_ = 0;
};

// The board's line, as far as the host needs it.
struct BoardLine {
    uint32_t Version = 0;
    uint32_t Cpu = 0;
    uint32_t Baud = 0;
    uint32_t Window = 0;
    uint32_t Rejected = 0;
    bool AfterHello = false;  // the answer to a hello; otherwise the board has just been reset
};
// Empty when the text is not the board's line (another device, noise).
std::optional<BoardLine> ParseBoardLine(std::string_view text);
