#include "bridge/host/bridge.hpp"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <optional>
#include <vector>

#include "bridge/host/board_answers.hpp"
#include "bridge/host/bridge_log.hpp"
#include "bridge/host/host_thread.hpp"
#include "bridge/host/translation.hpp"
#include "bridge/protocol.hpp"

namespace {

constexpr double HelloAnswerSeconds = 0.3;  // a board answers a hello at once; the first pause between hellos
constexpr double LongestHelloPause = 30;     // a port that stays silent is asked less and less often, up to this
constexpr double QuietSeconds = 0.001;       // the host has stopped: an open payload goes out
// ... and, after longer, the decoder's held data-register write: the driver's last word, such
// as the shut-down's. Long enough that a host preempted between a byte's framing and its clock
// is not taken for one that has stopped (gaps inside a byte need no flush).
constexpr double IdleFlushSeconds = 0.2;
constexpr double AnswerMarginSeconds = 0.25;  // beyond the line time and the waits sent
constexpr int TimeoutsBeforeLost = 3;
constexpr double ReplayMade = -1;    // a replayed payload's time: the host made none of it, no lag of the panel's
// A board that has answered on this port and now answers no hello hangs (or lost its power):
// after this many hellos unanswered the port is closed and opened again, which pulses DTR and
// so resets an Uno or a Nano. A board that keeps falling silent is reset less and less often.
constexpr int HellosBeforeReset = 3;
constexpr double FirstResetPause = 5;     // the first reset comes at once; the next not before this, then twice as long each time
constexpr double LongestResetPause = 60;
constexpr double SteadySeconds = 60;      // answering this long, a board's resets start again at once

// The hello of the first protocol (its frame check was a pair of sums), so that a board that
// still runs that firmware answers, and says which it is.
std::vector<uint8_t> FirstProtocolHello(uint8_t seq) {
    uint8_t s1 = 0, s2 = 0;
    for (const uint8_t b : {seq, uint8_t{1}, bridge::OpHello}) {
        s1 = static_cast<uint8_t>(s1 + b);
        s2 = static_cast<uint8_t>(s2 + s1);
    }
    return {bridge::FrameStart, seq, 1, bridge::OpHello, s1, s2};
}

// What to say when the board runs another protocol's firmware.
std::string OtherFirmware(const BoardLine& board) {
    std::string hex = std::string(bridge::Builds[0].Name) + ".hex";
    for (const bridge::BoardBuild& build : bridge::Builds) {
        if (build.Cpu == board.Cpu && build.Baud == board.Baud) hex = std::string(build.Name) + ".hex";
    }
    if (board.Version < bridge::ProtocolVersion) {
        return "the board runs firmware of protocol version " + std::to_string(board.Version) +
               "; this bridge speaks version " + std::to_string(bridge::ProtocolVersion) + ": flash " + hex +
               " of this release";
    }
    return "the board runs firmware of protocol version " + std::to_string(board.Version) +
           ", newer than this bridge's " + std::to_string(bridge::ProtocolVersion) +
           ": use the bridge DLPORTIO.DLL (or LCDd module) of the same release as " + hex;
}

struct InFlight {
    uint8_t Seq;
    std::vector<uint8_t> Frame;
    uint32_t WaitUnits;
    double Made;  // when the host's access closed its payload, or when it left open
    bool SentAgain = false;
};

}  // namespace

struct Bridge::Core {
    Core(SerialLine& l, BridgeOptions o)
        : line(l), options(std::move(o)), log(options.LogPath), translator(options.PortBase, options.WaitsFromGaps) {
        state.Device = options.Device;
        state.Baud = options.Baud;
        state.Problem = "not opened yet";
        reopenPause = options.ReopenMs;
    }

    static void RunThread(void* core) { static_cast<Core*>(core)->Run(); }
    void Run();
    void OpenLine();
    void Handshake();
    void Heard(const BoardLine& board, const BoardAnswer& answer);
    void Overruns(uint32_t count);
    void Connect(const BoardLine& board, const std::string& text);
    void Pump();
    void Answer(const BoardAnswer& answer, double now);
    void Acknowledge(uint8_t seq, double now);
    void SendAgain(double now);
    void Disconnect(const std::string& why, bool closeLine);
    void ResetSilentBoard(double now);
    bool WriteFrame(uint8_t seq, const Payload& payload, std::vector<uint8_t>* kept);
    void Note(const std::string& text);  // takes the lock
    void NoteLocked(const std::string& text);
    void Problem(const std::string& text);
    // Under the mutex: the payloads closed so far; each newly closed one is stamped with the time.
    void Closed(std::size_t closed) {
        if (closed > closedTimes.size()) closedTimes.resize(closed, HostNow());
    }

    SerialLine& line;
    const BridgeOptions options;
    BridgeLog log;  // its own lock and thread: adding a line under ours never waits on the disk

    mutable HostMutex mutex;
    HostEvent work;  // the host to the writer: payloads to send, or stop
    HostEvent room;  // the writer to the host: a payload has gone, or the board has
    HostThread thread;

    // Under the mutex.
    Translator translator;
    BridgeState state;
    bool connected = false;
    bool stopping = false;
    int draining = 0;
    bool writerIdle = false;
    uint64_t accesses = 0;
    std::size_t inFlightCount = 0;
    std::deque<double> closedTimes;  // when each closed payload in the queue was closed, oldest first
    double heldSeconds = 0;  // how long the bridge has held its callers, all told: no time of the driver's
    std::size_t replayLeft = 0;  // payloads of the last replay not yet sent

    // The writer's own.
    bool open = false;
    double quietUntil = 0;   // after an open: nothing is sent before, unless the board speaks
    double nextHello = 0;    // when the next hello may go
    double helloPause = HelloAnswerSeconds;
    int reopenPause = 0;     // the next pause after a failed open (BridgeOptions::LongestReopenMs)
    int hellosUnanswered = 0;
    bool otherFirmware = false;  // the board runs another protocol: nothing is sent to it
    bool everConnected = false;
    double connectedAt = 0;
    double nextReset = 0;    // a silent board is not reset again before
    double resetPause = 0;
    std::deque<InFlight> inFlight;
    uint8_t nextSeq = 0;
    std::size_t window = 1;
    BoardAnswerReader reader;
    uint64_t noiseCounted = 0;
    double lastProgress = 0;
    int timeouts = 0;
    std::optional<uint8_t> wentBackFor;
    uint64_t seenAccesses = 0;
    double seenAt = 0;
};

Bridge::Bridge(SerialLine& line, BridgeOptions options) : core_(std::make_unique<Core>(line, std::move(options))) {
    core_->Note("bridge on " + core_->options.Device + " at " + std::to_string(core_->options.Baud) +
                " baud, the panel's clock at " + std::to_string(core_->options.ClockMHz) + " MHz");
    for (const std::string& note : core_->options.Notes) core_->Note(note);
    if (!core_->thread.Start(&Core::RunThread, core_.get())) core_->Problem("no writer thread could be started");
}

Bridge::~Bridge() {
    Core& c = *core_;
    bool connected;
    {
        HostLock lock(c.mutex);
        c.translator.Idle();
        connected = c.connected;
    }
    if (connected) Drain(BridgeDrainMs);
    {
        HostLock lock(c.mutex);
        c.stopping = true;
    }
    c.work.Set();
    c.thread.Join();
    c.Note("bridge stopped: " + StateLine() + "; " + Figures(State()));
}

void Bridge::Access(const PortAccess& access, double seconds) { Pass(access, &seconds); }

void Bridge::Access(const PortAccess& access) { Pass(access, nullptr); }

void Bridge::Pass(const PortAccess& access, const double* seconds) {
    Core& c = *core_;
    double held = 0;
    c.mutex.Lock();
    c.translator.Access(access, seconds ? *seconds : HostNow() - c.heldSeconds);
    ++c.accesses;
    OpWriter& ops = c.translator.Ops();
    if (!c.connected) {
        if (!ops.Empty()) ops.Clear();  // no board: only the model follows the driver
    } else {
        c.Closed(ops.Closed());
        if (c.writerIdle && ops.Closed() > 0) {
            c.writerIdle = false;
            c.work.Set();
        }
        c.state.Queued = static_cast<uint32_t>(ops.Closed() + (ops.OpenSize() > 0) + c.inFlightCount);
        c.state.QueuedPeak = std::max(c.state.QueuedPeak, c.state.Queued);
        // The host is ahead of the line: it waits for the writer, which goes on while the board
        // answers and gives up on it (waking us) when it stops.
        if (ops.Closed() > BridgeQueuedPayloads) {
            ++c.state.HostHeld;
            const double from = HostNow();
            while (c.connected && !c.stopping && ops.Closed() > BridgeQueuedPayloads) {
                c.writerIdle = false;
                c.work.Set();
                c.mutex.Unlock();
                c.room.Wait(10);
                c.mutex.Lock();
            }
            held = HostNow() - from;
        }
    }
    // The panel put into reset: the shut-down's last write, or a power-up's first. What the driver
    // sent up to it reaches the board before the host goes on (or ends).
    const bool intoReset = c.connected && !c.stopping && access.Kind == AccessKind::Write &&
                           access.Port == c.options.PortBase && !(access.Value & ResetLine);
    c.mutex.Unlock();
    if (intoReset) {
        const double from = HostNow();
        Drain(BridgeDrainMs);
        held += HostNow() - from;
    }
    if (held > 0) {
        HostLock lock(c.mutex);
        c.heldSeconds += held;
        c.state.HeldMs = c.heldSeconds * 1e3;
        c.state.LongestHoldMs = std::max(c.state.LongestHoldMs, held * 1e3);
    }
}

bool Bridge::Drain(int timeoutMs) {
    Core& c = *core_;
    const double deadline = HostNow() + timeoutMs / 1000.0;
    c.mutex.Lock();
    c.translator.Idle();
    ++c.draining;
    bool done = false;
    for (;;) {
        if (!c.connected) break;
        if (c.translator.Ops().Empty() && c.inFlightCount == 0) {
            done = true;
            break;
        }
        if (HostNow() >= deadline) break;
        c.writerIdle = false;
        c.work.Set();
        c.mutex.Unlock();
        c.room.Wait(5);
        c.mutex.Lock();
    }
    --c.draining;
    c.mutex.Unlock();
    return done;
}

BridgeState Bridge::State() const {
    HostLock lock(core_->mutex);
    return core_->state;
}

std::string Bridge::StateLine() const { return ::StateLine(State()); }

std::string Figures(const BridgeState& s) {
    char text[160];
    std::snprintf(text, sizeof text, "longest hold of an access %.1f ms, longest lag of the panel %.1f ms, %llu frames sent again",
                  s.LongestHoldMs, s.LongestLagMs, static_cast<unsigned long long>(s.FramesSentAgain));
    return text;
}

std::string StateLine(const BridgeState& s) {
    std::string text = s.Device + " at " + std::to_string(s.Baud) + " baud: ";
    if (s.Connected) {
        text += "firmware " + std::to_string(s.FirmwareVersion) + ", window " + std::to_string(s.Window);
    } else {
        text += "no board (" + s.Problem + ")";
    }
    text += "; " + std::to_string(s.BytesSent) + " bytes sent, " + std::to_string(s.Reconnects) + " reconnects, " +
            std::to_string(s.Errors) + " errors, " + std::to_string(s.Overruns) + " overruns";
    if (s.Resets) text += ", " + std::to_string(s.Resets) + " resets of a silent board";
    if (s.Connected && !s.Problem.empty()) text += " (last: " + s.Problem + ")";
    return text;
}

// The writer: opens the line, says hello, replays, then sends what the host gives it.
void Bridge::Core::Run() {
    for (;;) {
        {
            HostLock lock(mutex);
            if (stopping) break;
        }
        if (!open) {
            OpenLine();
            if (!open) {
                work.Wait(reopenPause);
                reopenPause = std::max(options.ReopenMs, std::min(reopenPause * 2, options.LongestReopenMs));
            } else {
                reopenPause = options.ReopenMs;
            }
        } else if (!connected) {
            Handshake();
        } else {
            Pump();
        }
    }
    if (open) line.Close();
}

void Bridge::Core::OpenLine() {
    std::string error;
    if (!line.Open(options.Device, options.Baud, error)) {
        Problem("cannot open: " + error);
        return;
    }
    open = true;
    reader = BoardAnswerReader();
    noiseCounted = 0;
    quietUntil = HostNow() + options.BootWaitMs / 1000.0;
    nextHello = 0;
    helloPause = HelloAnswerSeconds;
    hellosUnanswered = 0;
    otherFirmware = false;
    Note("opened " + options.Device);
}

// Until the board takes frames. Just after the port opened, a board reset by the opening runs
// its bootloader: nothing is sent until it says its line (after=reset) or the boot's time has
// passed, since bytes reaching a bootloader could be taken for its commands. Then hellos, each
// with the panel's clock, further and further apart while nothing answers; every other one in
// the first protocol's framing, so that a board with older firmware says so. A board with
// another protocol's firmware is sent nothing more: only its line is listened for (it is
// flashed, and resets).
void Bridge::Core::Handshake() {
    const double now = HostNow();
    if (!otherFirmware && now >= quietUntil && now >= nextHello && everConnected &&
        hellosUnanswered >= HellosBeforeReset && now >= nextReset) {
        ResetSilentBoard(now);
        return;
    }
    if (!otherFirmware && now >= quietUntil && now >= nextHello) {
        const uint8_t seq = nextSeq++;
        const bool first = hellosUnanswered % 2 == 1;
        const bool written = first ? line.Write(FirstProtocolHello(seq))
                                   : WriteFrame(seq, {bridge::OpHello, options.ClockMHz}, nullptr);
        if (!written) {
            Disconnect("the device has gone", true);
            return;
        }
        if (first) {
            HostLock lock(mutex);
            state.BytesSent += FirstProtocolHello(seq).size();
        }
        // A wrong speed is the likeliest cause: the board hears only noise, and says nothing.
        if (hellosUnanswered > 0) {
            Problem("no answer to the hello: is " + options.SpeedSetting + "=" + std::to_string(options.Baud) +
                    " the speed of the board's firmware? (or it has none: flash it)");
        }
        ++hellosUnanswered;
        nextHello = now + helloPause;
        if (hellosUnanswered % 2 == 0) helloPause = std::min(helloPause * 2, LongestHelloPause);
    }
    const double until = std::min(std::max(quietUntil, nextHello), now + 0.1);
    uint8_t buffer[256];
    const int n = line.Read(buffer, std::max(1, static_cast<int>((until - now) * 1000)));
    if (n < 0) {
        Disconnect("the device has gone", true);
        return;
    }
    for (int i = 0; i < n && !connected; ++i) {
        const std::optional<BoardAnswer> answer = reader.Feed(buffer[i]);
        if (!answer || answer->What != BoardAnswer::Line) continue;
        if (const std::optional<BoardLine> board = ParseBoardLine(answer->Text, answer->Checked)) Heard(*board, *answer);
    }
}

// The board's line while it does not take frames.
void Bridge::Core::Heard(const BoardLine& board, const BoardAnswer& answer) {
    if (board.Version != bridge::ProtocolVersion) {
        const std::string why = OtherFirmware(board);
        {
            HostLock lock(mutex);
            state.Firmware = answer.Text;
            state.FirmwareVersion = board.Version;
        }
        if (!otherFirmware) Note("board: " + answer.Text);
        Problem(why);
        otherFirmware = true;
        return;
    }
    otherFirmware = false;
    if (board.AfterHello) {
        Connect(board, std::string(WithoutCheck(answer.Text)));
        return;
    }
    // Just reset (or started): the hello goes at once.
    quietUntil = nextHello = 0;
    helloPause = HelloAnswerSeconds;
    hellosUnanswered = 0;
}

// The board answered once and now answers nothing: closing the port and opening it again
// pulses DTR, which resets it (a board without that wiring is left as it is, and heard again
// once it answers). The replay follows when it does.
void Bridge::Core::ResetSilentBoard(double now) {
    resetPause = resetPause == 0 ? FirstResetPause : std::min(resetPause * 2, LongestResetPause);
    nextReset = now + resetPause;
    {
        HostLock lock(mutex);
        ++state.Resets;
        NoteLocked("the board answers no hello: resetting it by opening " + options.Device + " again (reset " +
                   std::to_string(state.Resets) + ")");
        state.Problem = "the board answered no hello and was reset";
    }
    line.Close();
    open = false;
}

void Bridge::Core::Connect(const BoardLine& board, const std::string& text) {
    window = std::clamp<std::size_t>(board.Window, 1, 64);
    // Bytes before the board's answer are no error: a line the board sent while the device was
    // being opened arrives cut (the open throws away what came before it).
    noiseCounted = reader.Noise();
    inFlight.clear();
    timeouts = 0;
    wentBackFor.reset();
    lastProgress = connectedAt = HostNow();
    hellosUnanswered = 0;
    helloPause = HelloAnswerSeconds;
    std::size_t replay;
    {
        HostLock lock(mutex);
        connected = true;
        state.Connected = true;
        state.Firmware = text;
        state.FirmwareVersion = board.Version;
        state.Window = static_cast<uint32_t>(window);
        state.Clock = board.Clock;
        state.Problem.clear();
        if (everConnected) ++state.Reconnects;
        OpWriter& ops = translator.Ops();
        ops.Clear();
        translator.Replay(ops);
        translator.CapDueWaits();
        closedTimes.assign(ops.Closed(), ReplayMade);
        replayLeft = ops.Closed() + (ops.OpenSize() > 0);
        replay = ops.Closed() + 1;
        inFlightCount = 0;
        NoteLocked("board: " + text + (everConnected ? "; replaying" : "; sending") + " the power-up and the picture (" +
                   std::to_string(replay) + " frames)" +
                   (translator.PowerUpCut() ? "; the power-up never ended: only its first " +
                                                  std::to_string(PowerUpKeptSteps) + " steps were kept"
                                            : ""));
    }
    everConnected = true;
    Overruns(board.Overruns);
}

void Bridge::Core::Pump() {
    double now = HostNow();
    while (inFlight.size() < window) {
        Payload payload;
        double made;
        {
            HostLock lock(mutex);
            if (accesses != seenAccesses) {
                seenAccesses = accesses;
                seenAt = now;
            }
            if (now - seenAt >= IdleFlushSeconds) translator.Idle();
            // A payload still open goes when the host has stopped (or waits for the board), or
            // once half full; while the host draws on, payloads fill up and go whole.
            const bool quiet = now - seenAt >= QuietSeconds;
            OpWriter& ops = translator.Ops();
            const bool wasClosed = ops.Closed() > 0;
            payload = ops.Take(quiet || draining > 0 || ops.OpenSize() >= bridge::MaxPayload / 2);
            if (payload.empty()) break;
            ++inFlightCount;
            made = now;
            if (wasClosed && !closedTimes.empty()) {
                made = closedTimes.front();
                closedTimes.pop_front();
            }
            if (replayLeft > 0) {
                --replayLeft;
                made = ReplayMade;
            }
        }
        room.Set();
        const uint8_t seq = nextSeq++;
        InFlight frame{seq, {}, PayloadWaitUnits(payload), made};
        if (!WriteFrame(seq, payload, &frame.Frame)) {
            Disconnect("the device has gone", true);
            return;
        }
        if (inFlight.empty()) lastProgress = now;
        inFlight.push_back(std::move(frame));
    }

    if (inFlight.empty()) {
        {
            HostLock lock(mutex);
            writerIdle = true;
        }
        work.Wait(5);
    }
    uint8_t buffer[256];
    const int n = line.Read(buffer, inFlight.empty() ? 0 : 2);
    if (n < 0) {
        Disconnect("the device has gone", true);
        return;
    }
    now = HostNow();
    std::string noise;
    for (int i = 0; i < n && connected; ++i) {
        const uint64_t before = reader.Noise();
        if (const std::optional<BoardAnswer> answer = reader.Feed(buffer[i])) Answer(*answer, now);
        if (reader.Noise() != before && noise.size() < 48) {
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02X", buffer[i]);
            noise += hex;
        }
    }
    if (reader.Noise() != noiseCounted) {
        HostLock lock(mutex);
        state.Errors += static_cast<uint32_t>(reader.Noise() - noiseCounted);
        state.Problem = "noise from the board";
        NoteLocked("noise from the board:" + noise);
        noiseCounted = reader.Noise();
    }
    if (!connected || inFlight.empty()) return;

    // No answer in time: the line's time for what is out, the waits it asked for, a margin.
    double allowed = AnswerMarginSeconds;
    for (const InFlight& f : inFlight) allowed += f.Frame.size() * 10.0 / options.Baud + f.WaitUnits * 1e-4;
    if (now - lastProgress <= allowed) return;
    if (++timeouts >= TimeoutsBeforeLost) {
        {
            HostLock lock(mutex);
            ++state.Errors;
        }
        if (now - connectedAt >= SteadySeconds) {
            resetPause = 0;
            nextReset = 0;
        }
        Disconnect("the board stopped answering", false);
        return;
    }
    {
        HostLock lock(mutex);
        ++state.Errors;
        state.Problem = "no acknowledgement in time, frames sent again";
        NoteLocked("no acknowledgement for frame " + std::to_string(inFlight.front().Seq) + " in " +
                   std::to_string(static_cast<int>(allowed * 1000)) + " ms: sending " + std::to_string(inFlight.size()) +
                   " frames again");
    }
    SendAgain(now);
}

void Bridge::Core::Answer(const BoardAnswer& answer, double now) {
    switch (answer.What) {
        case BoardAnswer::Ack: Acknowledge(answer.Seq, now); break;
        case BoardAnswer::Nak:
            Overruns(answer.Overruns);
            // Every frame before the one the board expects is done; from it on, all go again,
            // once for each frame the board asks for (the frames behind a lost one ask too).
            Acknowledge(static_cast<uint8_t>(answer.Seq - 1), now);
            if (!inFlight.empty() && inFlight.front().Seq == answer.Seq && wentBackFor != answer.Seq) {
                wentBackFor = answer.Seq;
                {
                    HostLock lock(mutex);
                    ++state.Errors;
                    state.Problem = "frames out of order at the board, sent again";
                    NoteLocked("the board expects frame " + std::to_string(answer.Seq) + ": going back " +
                               std::to_string(inFlight.size()) + " frames");
                }
                SendAgain(now);
            }
            break;
        case BoardAnswer::Line:
            if (const std::optional<BoardLine> board = ParseBoardLine(answer.Text, answer.Checked); board && !board->AfterHello) {
                Disconnect("the board was reset", false);
                Heard(*board, answer);
            }
            break;
    }
}

// The bytes the board's receiver has lost on the line since its reset, as it says them.
void Bridge::Core::Overruns(uint32_t count) {
    HostLock lock(mutex);
    if (count > state.Overruns) {
        NoteLocked("the board's receiver has lost " + std::to_string(count) +
                   " bytes on the line since its reset (overruns): the line runs faster than the board reads it");
    }
    state.Overruns = count;
}

void Bridge::Core::Acknowledge(uint8_t seq, double now) {
    if (inFlight.empty()) return;
    const std::size_t done = static_cast<uint8_t>(seq - inFlight.front().Seq) + 1u;
    if (done > inFlight.size()) return;  // an old one, or not ours
    double lag = 0;
    for (std::size_t i = 0; i < done; ++i) {
        if (inFlight[i].Made != ReplayMade) lag = std::max(lag, now - inFlight[i].Made);
    }
    inFlight.erase(inFlight.begin(), inFlight.begin() + static_cast<std::ptrdiff_t>(done));
    lastProgress = now;
    timeouts = 0;
    wentBackFor.reset();
    {
        HostLock lock(mutex);
        inFlightCount -= std::min(inFlightCount, done);
        state.Frames += done;
        state.LongestLagMs = std::max(state.LongestLagMs, lag * 1e3);
    }
    room.Set();
}

void Bridge::Core::SendAgain(double now) {
    lastProgress = now;
    for (InFlight& frame : inFlight) {
        if (!line.Write(frame.Frame)) {
            Disconnect("the device has gone", true);
            return;
        }
        HostLock lock(mutex);
        state.BytesSent += frame.Frame.size();
        state.FramesSentAgain += !frame.SentAgain;
        frame.SentAgain = true;
    }
}

void Bridge::Core::Disconnect(const std::string& why, bool closeLine) {
    if (closeLine && open) {
        line.Close();
        open = false;
    }
    inFlight.clear();
    {
        HostLock lock(mutex);
        if (connected || closeLine) NoteLocked(why + (closeLine ? "; opening " + options.Device + " again" : ""));
        connected = false;
        state.Connected = false;
        state.Problem = why;
        translator.Ops().Clear();
        closedTimes.clear();
        replayLeft = 0;
        inFlightCount = 0;
    }
    room.Set();
}

bool Bridge::Core::WriteFrame(uint8_t seq, const Payload& payload, std::vector<uint8_t>* kept) {
    std::vector<uint8_t> frame(payload.size() + bridge::FrameOverhead);
    frame.resize(bridge::EncodeFrame(seq, payload.data(), static_cast<unsigned>(payload.size()), frame.data()));
    if (!line.Write(frame)) return false;
    {
        HostLock lock(mutex);
        state.BytesSent += frame.size();
    }
    if (kept) *kept = std::move(frame);
    return true;
}

void Bridge::Core::Problem(const std::string& text) {
    HostLock lock(mutex);
    if (state.Problem != text) NoteLocked(text);
    state.Problem = text;
}

void Bridge::Core::Note(const std::string& text) {
    HostLock lock(mutex);
    NoteLocked(text);
}

// Under the lock: the line only goes into the log's queue.
void Bridge::Core::NoteLocked(const std::string& text) { log.Add(text); }
