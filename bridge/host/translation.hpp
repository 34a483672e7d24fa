// The driver's port accesses, with their times, turned into the board's operations: the link
// decoder reads the wire (the one reader of it) and this passes on what it finds. The driver's
// waits become the board's: where the host knows them (the Linux platform sees the driver's
// Sleep, an explicit wait) they go as they are; where it does not (a Windows port library sees
// only port accesses), a gap of 0.5 ms or more between two accesses is taken for one (the
// times are the driver's: the bridge leaves out the time it held its caller). Beside the operations it
// keeps the decoder's model of the panel and what is needed to bring a freshly reset board back
// to what the driver last left.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "bridge/host/ops.hpp"
#include "decoder/controller_model.hpp"
#include "decoder/link_decoder.hpp"

constexpr uint8_t ResetLine = 0x02;        // data-register bit 1, low: the panel held in reset
constexpr double WaitGapSeconds = 0.0005;   // a shorter gap is just the host's pace
constexpr uint32_t ReplayWaitCapUnits = 50; // the power-up's waits are 1 ms; the picture's 2 s pause is not replayed
// The power-up's record holds at most this many steps (bytes, register writes, waits): the
// driver's own is about 90 without the start-up picture's pixels. A host whose power-up never
// reaches the display-on command keeps only its first steps (the reset pulse and the power-on
// commands): the replay sends those, then the picture and the state from the model, as always.
constexpr std::size_t PowerUpKeptSteps = 1024;

class Translator final : public LinkSink {
public:
    // `waitsFromGaps`: the host sees no explicit waits, so gaps stand for them.
    Translator(uint32_t portBase, bool waitsFromGaps) : decoder_(portBase, *this), waitsFromGaps_(waitsFromGaps) {}

    void Access(const PortAccess& access, double seconds);
    // The driver has gone quiet: what the decoder holds back is passed on.
    void Idle() { decoder_.Idle(); }

    OpWriter& Ops() { return ops_; }
    const ControllerModel& Model() const { return model_; }
    uint64_t Faults() const { return faults_; }

    // The operations that bring a board just reset to what the driver last left: the power-up
    // as the driver last sent it (without its pixels and long pauses), the whole picture from the
    // model in the packed 12-bit format, then the format, colour levels, mode, contrast, window
    // and display state as the driver left them, the command in progress, and the lines.
    void Replay(OpWriter& out) const;
    // After a replay: the waits the driver asked for that the board has not had yet are cut to
    // the replay's cap, as the power-up's are in it. The host has spent them meanwhile (the
    // start-up picture's 2 s pause while the board came up), and the board, brought to the
    // driver's state, needs none of their length.
    void CapDueWaits() {
        for (DueWaitAt& wait : waits_) wait.Units = std::min(wait.Units, ReplayWaitCapUnits);
    }
    // The power-up being replayed ran past PowerUpKeptSteps: only its start is replayed.
    bool PowerUpCut() const { return powerUpCut_; }

private:
    struct Step {
        LinkKind Kind;  // Command, Data, DataRegister, ControlRegister or Wait (Value in units)
        uint8_t Lines;
        uint32_t Value;
    };

    void Item(const LinkItem& item) override;
    void Fault(const LinkFault&) override { ++faults_; }
    void DueWait(uint32_t units, std::size_t from);
    void Send(const Step& step, std::size_t position);
    void Record(const Step& step);
    static void Put(OpWriter& out, const Step& step);
    void PutCommand(OpWriter& out, std::initializer_list<uint8_t> bytes) const;

    LinkDecoder decoder_;
    ControllerModel model_;
    OpWriter ops_;
    uint64_t faults_ = 0;
    std::size_t position_ = 0;
    const bool waitsFromGaps_;
    double last_ = -1;           // the time of the driver's last port access
    // Waits due, each before the first item from its access on (what the decoder passes up
    // later from earlier accesses, such as a plain data-register write, goes before it). The
    // decoder holds back at most one access's item, so there are seldom more than two.
    struct DueWaitAt {
        std::size_t From;
        uint32_t Units;
    };
    std::vector<DueWaitAt> waits_;
    uint8_t lines_ = 0;          // the data register as the driver last left it
    uint8_t upperLines_ = 0;     // data-register bits 4-7 of the last byte
    std::optional<uint8_t> control_;  // a plain control write since the last byte
    std::vector<Step> powerUp_;  // from the last reset pulse to the display-on command
    bool recording_ = false;
    bool powerUpCut_ = false;
    bool inPixels_ = false;      // the recording skips a memory write's pixels
    std::vector<uint8_t> command_;  // the command in progress and its data so far
};
