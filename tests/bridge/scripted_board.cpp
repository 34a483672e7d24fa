/*
 * Stands in for the bridge board inside the test's own process. Write appends bytes to an input
 * buffer, Scan cuts whole frames out of it, Frame executes their operations into the executed list
 * and queues answers, and Read hands queued answer bytes out once their release time has passed.
 * Every answer byte is stamped with busyUntil_, which Write and waits push forward, so a reader
 * sees answers no sooner than the board could give them. One mutex guards all state, and the
 * condition variable wakes a blocked Read when answers are queued or the board is unplugged. Pins
 * and PanelAfter turn the executed list into port accesses and panel state.
 */
#include "tests/bridge/scripted_board.hpp"

#include <algorithm>
#include <thread>

#include "bridge/protocol.hpp"

// Counts the attempt before checking the plug, so Tries includes failed opens; dropping the input
// buffer keeps half a frame from an earlier session from joining bytes written after this open.
bool ScriptedBoard::Open(const std::string&, uint32_t, std::string& error) {
    std::lock_guard lock(mutex_);
    ++tries_;
    if (!plugged_) {
        error = "No such file or directory";
        return false;
    }
    open_ = true;
    ++opens_;
    input_.clear();
    if (resetOnOpen_) {  // DTR: the board restarts, and says so once its bootloader is done
        hung_ = false;
        // Records the pins dropping to 0 only when a hello has come since the last reset;
        // otherwise Reset, Plug or the start already left them low.
        if (greeted_) executed_.push_back({BoardOp::DataRegister, 0, 0});
        greeted_ = false;
        answers_.clear();
        lines_ = 0;
        SayLine(bridge::AfterReset);
    }
    return true;
}

void ScriptedBoard::ResetOnOpen(bool reset) {
    std::lock_guard lock(mutex_);
    resetOnOpen_ = reset;
}

void ScriptedBoard::Close() {
    std::lock_guard lock(mutex_);
    open_ = false;
}

bool ScriptedBoard::Write(std::span<const uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    if (!open_ || !plugged_) return false;
    const auto now = Clock::now();
    // Bytes queue behind those still being taken: busy until T, 10 bytes at 100 us each move
    // busyUntil_ to T + 1 ms; idle, to now + 1 ms; with perByte_ zero it only catches up to now.
    busyUntil_ = std::max(busyUntil_, now) + perByte_ * bytes.size();
    input_.insert(input_.end(), bytes.begin(), bytes.end());
    // Scanning under the lock means any whole frame in these bytes is executed and answered before
    // Write returns.
    Scan();
    return true;
}

int ScriptedBoard::Read(std::span<uint8_t> into, int timeoutMs) {
    std::unique_lock lock(mutex_);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (!open_ || !plugged_) return -1;
        const auto now = Clock::now();
        std::size_t n = 0;
        // Only bytes whose release time has come are handed out, in order, up to the buffer's
        // size; a byte due later stays queued even when the buffer has room.
        while (n < into.size() && !answers_.empty() && answers_.front().first <= now) {
            into[n++] = answers_.front().second;
            answers_.pop_front();
        }
        if (n > 0) return static_cast<int>(n);
        if (now >= deadline) return 0;
        // Sleeps until the deadline or the next answer's release, whichever is first, then loops;
        // a wake re-checks open and plugged first, so Unplug ends a waiting Read with -1.
        auto until = deadline;
        if (!answers_.empty()) until = std::min(until, answers_.front().first);
        answered_.wait_until(lock, until);
    }
}

// Frames as the firmware finds them: from each A5, a whole frame whose check holds; otherwise
// the search goes on from the byte after that A5.
void ScriptedBoard::Scan() {
    std::size_t at = 0;
    while (at < input_.size()) {
        if (input_[at] != bridge::FrameStart) {
            ++at;
            continue;
        }
        // With under three bytes from the A5 the length byte has not come yet; the rest waits for
        // the next Write.
        if (input_.size() - at < 3) break;
        const std::size_t length = input_[at + 2];
        // A zero length is no frame, so this A5 counts as noise.
        if (length == 0) {
            ++at;
            continue;
        }
        // A frame not yet whole stops the scan; it and everything after stay in the buffer.
        if (input_.size() - at < length + bridge::FrameOverhead) break;
        // The check over seq through the check's last byte is 0 for a whole frame.
        if (bridge::CheckOf(&input_[at + 1], static_cast<unsigned>(length + 4)) != 0) {
            // A failed check gives up only this A5, so a real frame starting inside the bad one
            // can still be found.
            ++at;
            continue;
        }
        Frame(input_[at + 1], &input_[at + 3], length);
        at += length + bridge::FrameOverhead;
    }
    // Drops skipped noise and consumed frames; a trailing partial frame is kept at the front.
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(at));
}

void ScriptedBoard::Frame(uint8_t seq, const uint8_t* payload, std::size_t length) {
    // Hellos come before the loss, silence and sequence checks, so LoseFrames never eats a hello
    // and a silent board still counts one; only a hung board ignores them.
    if (hung_) return;
    if (payload[0] == bridge::OpHello) {
        ++hellos_;
        // A one-byte hello keeps the default panel clock; otherwise the second byte is the clock
        // in MHz, reported in the status line.
        clockMHz_ = length > 1 ? payload[1] : bridge::DefaultPanelClockMHz;
        greeted_ = true;
        // The hello sets the sequence, so numbering restarts from whatever seq the host chose.
        expected_ = static_cast<uint8_t>(seq + 1);
        if (!silent_) SayLine(bridge::AfterHello);
        return;
    }
    if (loseFrames_ > 0) {
        --loseFrames_;
        return;
    }
    if (silent_) return;
    // A board with no hello since its reset executes nothing and answers with its reset line
    // instead.
    if (!greeted_) {
        SayLine(bridge::AfterReset);
        return;
    }
    if (seq != expected_) {
        // The difference wraps as uint8_t: expected 2 and seq 0 give 2, a repeat if within
        // DuplicateSpan, acked as 1; seq 5 gives 253, so a NAK asks for 2.
        if (static_cast<uint8_t>(expected_ - seq) <= bridge::DuplicateSpan) {
            Answer(bridge::MsgAck, static_cast<uint8_t>(expected_ - 1));  // a repeat: done already
        } else {
            Answer(bridge::MsgNak, expected_);
        }
        return;
    }
    // OpLength sizes each op from its code and first argument, 0 for an unknown one; a bad op
    // stops the walk, yet the ops before it stay executed and the frame is still acked.
    for (std::size_t at = 0; at < length;) {
        const uint8_t op = payload[at];
        const uint8_t first = at + 1 < length ? payload[at + 1] : 0;
        const unsigned opLength = bridge::OpLength(op, first);
        if (opLength == 0 || at + opLength > length) {
            ++rejected_;
            break;
        }
        switch (op) {
            case bridge::OpClockOut:
                // first counts the bytes that follow; each is recorded with the data register then
                // in force.
                for (std::size_t i = 0; i < first; ++i) executed_.push_back({BoardOp::Byte, lines_, payload[at + 2 + i]});
                break;
            case bridge::OpDataRegister:
                lines_ = first;
                executed_.push_back({BoardOp::DataRegister, 0, lines_});
                break;
            case bridge::OpControlRegister: executed_.push_back({BoardOp::ControlRegister, 0, first}); break;
            case bridge::OpWait: {
                // A little-endian count of 100 us units: bytes 0x0A 0x00 add 1 ms to busyUntil_,
                // delaying this frame's ack and all later answers.
                const uint32_t units = first | payload[at + 2] << 8u;
                executed_.push_back({BoardOp::Wait, 0, units});
                busyUntil_ += std::chrono::microseconds(100 * units);  // nothing goes on meanwhile
                break;
            }
        }
        at += opLength;
    }
    // The sequence moves on even when the ack is lost, so the host's resend is answered as a
    // repeat.
    expected_ = static_cast<uint8_t>(seq + 1);
    if (loseAnswers_ > 0) {
        --loseAnswers_;
        return;
    }
    Answer(bridge::MsgAck, seq);
}

void ScriptedBoard::Answer(uint8_t kind, uint8_t seq) {
    uint8_t bytes[bridge::NakLength];
    const unsigned length = bridge::EncodeAnswer(kind, seq, 0, bytes);
    // Released at busyUntil_, so no ack comes before the frame's bytes and waits have been taken.
    for (unsigned i = 0; i < length; ++i) answers_.emplace_back(busyUntil_, bytes[i]);
    answered_.notify_all();
}

void ScriptedBoard::SayLine(const char* after) {
    // The clock is reported in Hz: the default 8 MHz gives clock=8000000; the text's CheckOf, as
    // four CheckDigits, follows, and MsgLineStart and MsgLineEnd bracket the whole line.
    std::string text = std::string("C350BRIDGE version=2 cpu=16000000 baud=2000000 window=4 clock=") +
                       std::to_string(clockMHz_ * 1000000u) + " rejected=" + std::to_string(rejected_) +
                       " overruns=0 after=" + after;
    char digits[4];
    bridge::CheckDigits(bridge::CheckOf(reinterpret_cast<const uint8_t*>(text.data()), static_cast<unsigned>(text.size())),
                        digits);
    text += " check=" + std::string(digits, 4);
    answers_.emplace_back(busyUntil_, bridge::MsgLineStart);
    for (const char c : text) answers_.emplace_back(busyUntil_, static_cast<uint8_t>(c));
    answers_.emplace_back(busyUntil_, bridge::MsgLineEnd);
    answered_.notify_all();
}

void ScriptedBoard::LoseFrames(int count) {
    std::lock_guard lock(mutex_);
    loseFrames_ = count;
}

void ScriptedBoard::LoseAnswers(int count) {
    std::lock_guard lock(mutex_);
    loseAnswers_ = count;
}

void ScriptedBoard::Silent(bool silent) {
    std::lock_guard lock(mutex_);
    silent_ = silent;
}

void ScriptedBoard::Hang() {
    std::lock_guard lock(mutex_);
    hung_ = true;
}

// Unlike a resetting Open, records the pins going low whether or not a hello came.
void ScriptedBoard::Reset() {
    std::lock_guard lock(mutex_);
    hung_ = false;
    greeted_ = false;
    input_.clear();
    answers_.clear();
    lines_ = 0;
    executed_.push_back({BoardOp::DataRegister, 0, 0});  // the pins after a reset: all low
    SayLine(bridge::AfterReset);
}

void ScriptedBoard::Unplug() {
    std::lock_guard lock(mutex_);
    plugged_ = false;
    // Wakes a blocked Read so it returns -1 at once.
    answered_.notify_all();
}

// Says no line, unlike Reset; a resetting Open says it later.
void ScriptedBoard::Plug() {
    std::lock_guard lock(mutex_);
    plugged_ = true;
    greeted_ = false;
    input_.clear();
    answers_.clear();
    lines_ = 0;
    executed_.push_back({BoardOp::DataRegister, 0, 0});
}

void ScriptedBoard::SetByteTime(std::chrono::nanoseconds perByte) {
    std::lock_guard lock(mutex_);
    perByte_ = perByte;
}

std::vector<BoardOp> ScriptedBoard::Executed() const { return ExecutedSince(0); }

std::vector<BoardOp> ScriptedBoard::ExecutedSince(std::size_t from) const {
    std::lock_guard lock(mutex_);
    // A `from` past the end gives an empty list instead of an iterator beyond the end.
    return {executed_.begin() + static_cast<std::ptrdiff_t>(std::min(from, executed_.size())), executed_.end()};
}

std::size_t ScriptedBoard::ExecutedCount() const {
    std::lock_guard lock(mutex_);
    return executed_.size();
}

int ScriptedBoard::Hellos() const {
    std::lock_guard lock(mutex_);
    return hellos_;
}

int ScriptedBoard::Opens() const {
    std::lock_guard lock(mutex_);
    return opens_;
}

int ScriptedBoard::Tries() const {
    std::lock_guard lock(mutex_);
    return tries_;
}

int ScriptedBoard::Rejected() const {
    std::lock_guard lock(mutex_);
    return rejected_;
}

// The pins as a parallel port would have driven them: a byte is a framing write of its lines
// and sixteen control writes; a data-register operation is a write of it, unless the byte
// right behind it frames with the same value; a wait is a wait of its milliseconds, rounded up.
std::vector<PortAccess> ScriptedBoard::Pins(const std::vector<BoardOp>& ops, uint32_t portBase) {
    std::vector<PortAccess> pins;
    for (std::size_t i = 0; i < ops.size(); ++i) {
        const BoardOp& op = ops[i];
        switch (op.What) {
            case BoardOp::DataRegister:
                // Skipped when the next op is a byte clocked with this same value, as that byte's
                // framing write puts it on the pins anyway.
                if (i + 1 < ops.size() && ops[i + 1].What == BoardOp::Byte && ops[i + 1].Lines == op.Value) break;
                pins.push_back({AccessKind::Write, static_cast<uint8_t>(op.Value), 0, portBase});
                break;
            case BoardOp::ControlRegister:
                pins.push_back({AccessKind::Write, static_cast<uint8_t>(op.Value), 0, portBase + 2});
                break;
            // Value is in 100 us units and the wait holds milliseconds in Port: 25 units, 2.5 ms,
            // round up to 3.
            case BoardOp::Wait: pins.push_back({AccessKind::Wait, 0, 0, (op.Value + 9) / 10}); break;
            case BoardOp::Byte:
                pins.push_back({AccessKind::Write, op.Lines, 0, portBase});
                // Most significant bit first, each bit as two control writes: 2 then 0 for a one,
                // 3 then 1 for a zero.
                for (int bit = 7; bit >= 0; --bit) {
                    const bool one = op.Value >> bit & 1;
                    pins.push_back({AccessKind::Write, static_cast<uint8_t>(one ? 2 : 3), 0, portBase + 2});
                    pins.push_back({AccessKind::Write, static_cast<uint8_t>(one ? 0 : 1), 0, portBase + 2});
                }
                break;
        }
    }
    return pins;
}

ControllerModel PanelAfter(const std::vector<PortAccess>& accesses, uint32_t portBase) {
    ControllerModel model;
    // Decodes the accesses into link items and feeds them in order to a fresh model, whose state
    // is then the panel's.
    for (const LinkItem& item : DecodeLink(accesses, portBase).Items) model.Feed(item);
    return model;
}
