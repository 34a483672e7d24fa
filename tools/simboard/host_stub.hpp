// A host in a few lines, for the firmware's tests and benchmark: frames out through the
// protocol's own encoder, the board's replies (acknowledgements, refusals, its line) read back by
// the host's own reader, each held to its check.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "board.hpp"
#include "bridge/host/board_answers.hpp"

struct Reply {
    enum Kind { Ack, Nak, Line } Kind;
    uint8_t Seq = 0;   // Ack, Nak
    std::string Text;  // Line: between 01 and 0A, without its check ("unchecked: ..." when it fails)
    uint16_t Overruns = 0;  // Nak

    friend bool operator==(const Reply&, const Reply&) = default;
};

class HostStub {
public:
    explicit HostStub(Board& board) : board_(board) {}

    static std::vector<uint8_t> Frame(uint8_t seq, const std::vector<uint8_t>& payload);
    void Send(const std::vector<uint8_t>& bytes) { board_.Send(bytes); }
    void SendFrame(uint8_t seq, const std::vector<uint8_t>& payload) { board_.Send(Frame(seq, payload)); }
    // Runs the board until `count` replies have come (all of them returned), or `maxCycles`
    // have passed (what came by then).
    std::vector<Reply> Await(std::size_t count, uint64_t maxCycles);
    // Sends a hello with `seq` and waits for the line; true when it said after=hello.
    bool Hello(uint8_t seq);

private:
    void Collect();

    Board& board_;
    BoardAnswerReader reader_;
    std::vector<Reply> replies_;
};
