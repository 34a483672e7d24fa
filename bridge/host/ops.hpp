// The board's operations (bridge/README.md), written into payloads of at most one frame each,
// cut only between operations. Consecutive bytes share one clock-out operation; a byte whose
// lines differ from those the board holds gets its data-register operation first.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

using Payload = std::vector<uint8_t>;

// The waits a payload asks of the board, in the protocol's units.
uint32_t PayloadWaitUnits(const Payload& payload);

class OpWriter {
public:
    void Byte(uint8_t lines, uint8_t value);
    void DataRegister(uint8_t value);
    void ControlRegister(uint8_t value);
    void Wait(uint32_t units);  // in the protocol's units; beyond one operation's reach it is cut
    // The board's lines are not known (it was reset, or nothing has been sent yet): the next
    // byte sets them first.
    void ForgetLines() { lines_.reset(); }

    // Payloads no operation can be added to any more, and whether one is still open.
    std::size_t Closed() const { return payloads_.size() - (open_ ? 1 : 0); }
    bool Empty() const { return payloads_.empty(); }
    std::size_t OpenSize() const { return open_ ? payloads_.back().size() : 0; }
    // The oldest payload, the open one too when `evenOpen`; empty when there is none to give.
    Payload Take(bool evenOpen);
    void Clear();

private:
    Payload& Room(std::size_t bytes);

    std::deque<Payload> payloads_;
    bool open_ = false;            // the last payload may still grow
    std::size_t runCount_ = 0;     // where the open clock-out operation's count is, in the open payload
    bool run_ = false;
    std::optional<uint8_t> lines_;  // the data register as the operations leave it on the board
};
