// A board in the test's own process, behind a SerialLine: it reads frames as the firmware does
// (bridge/README.md), executes their operations into a list, and answers. The test can make it
// lose frames or answers, go silent, be reset, be unplugged, or take bytes at a line's pace.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/host/serial_line.hpp"
#include "decoder/controller_model.hpp"
#include "trace/port_access.hpp"

struct BoardOp {
    enum Kind : uint8_t { Byte, DataRegister, ControlRegister, Wait } What;
    uint8_t Lines = 0;  // Byte: the data register it was clocked in with
    uint32_t Value = 0;
    friend bool operator==(const BoardOp&, const BoardOp&) = default;
};

class ScriptedBoard final : public SerialLine {
public:
    using Clock = std::chrono::steady_clock;

    bool Open(const std::string& device, uint32_t baud, std::string& error) override;
    void Close() override;
    bool Write(std::span<const uint8_t> bytes) override;
    int Read(std::span<uint8_t> into, int timeoutMs) override;

    // Faults, from the test's thread.
    void LoseFrames(int count);   // the next `count` frames (not hellos) vanish on the line
    void LoseAnswers(int count);  // the next `count` acknowledgements vanish
    void Silent(bool silent);     // takes bytes, answers nothing (a port with no board)
    void Hang();                  // executes and answers nothing, hellos neither, until a reset (or an open that resets)
    void Reset();                 // as a reset: forgets everything, says its line (after=reset)
    void Unplug();                // the device goes; opening it fails until Plug
    void Plug();                  // back, as a board just powered up
    void SetByteTime(std::chrono::nanoseconds perByte);  // the line's pace; zero: no time at all
    // Whether opening the port resets the board (an Uno or a Nano: DTR), which then says its line
    // (after=reset); by default it does.
    void ResetOnOpen(bool reset);

    // What the board has done, and what the panel on its pins would show.
    std::vector<BoardOp> Executed() const;
    std::vector<BoardOp> ExecutedSince(std::size_t from) const;
    std::size_t ExecutedCount() const;
    int Hellos() const;
    int Opens() const;
    int Tries() const;  // every call of Open, failed or not
    int Rejected() const;  // frames with an unknown op or one running past the payload

    // The executed operations as the board's pins would give them to a parallel-port reader.
    static std::vector<PortAccess> Pins(const std::vector<BoardOp>& ops, uint32_t portBase = 0x378);

private:
    void Scan();
    void Frame(uint8_t seq, const uint8_t* payload, std::size_t length);
    void Answer(uint8_t kind, uint8_t seq);
    void SayLine(const char* after);

    mutable std::mutex mutex_;
    std::condition_variable answered_;
    bool open_ = false;
    bool plugged_ = true;
    bool silent_ = false;
    bool hung_ = false;
    bool greeted_ = false;  // a hello has come since the last reset
    bool resetOnOpen_ = true;
    uint8_t expected_ = 0;
    uint8_t lines_ = 0;
    uint8_t clockMHz_ = 8;
    int loseFrames_ = 0;
    int loseAnswers_ = 0;
    int hellos_ = 0;
    int opens_ = 0;
    int tries_ = 0;
    int rejected_ = 0;
    std::vector<uint8_t> input_;
    std::deque<std::pair<Clock::time_point, uint8_t>> answers_;
    Clock::duration perByte_{};
    Clock::time_point busyUntil_{};  // the board's pace: when it will have taken what came
    std::vector<BoardOp> executed_;
};

// What a panel shows after `accesses` (a parallel-port session) have reached it.
ControllerModel PanelAfter(const std::vector<PortAccess>& accesses, uint32_t portBase = 0x378);
