// `make bench`: the bridge firmware's cost per received byte, counted in the simulator's cycles
// (exact: the real ELF runs instruction by instruction), against the serial line's byte time.
// The receiver hands the firmware a new byte as soon as it has taken the last one, and the host
// keeps its window of frames full, so every cycle counted is the firmware's own work: storing,
// checking, parsing and clocking out. Then the frame rate this means for the panel's full frame,
// and the same frames at the line's own pace: the longest wait of a byte for its read, the bytes
// lost, and the frame rate with the answers 1 ms and 16 ms late, for both builds.
#include <cstdio>
#include <string>
#include <vector>

#include "bridge/protocol.hpp"
#include "tools/simboard/board.hpp"
#include "tools/simboard/host_stub.hpp"

namespace {

constexpr uint32_t Frequency = 16000000;
constexpr double BudgetShare = 0.60;      // of the line's byte time
constexpr double ParallelPortFps = 8.95;  // a full frame at 1 us per port access
constexpr double MinFps = 25;             // full frames/s at 2,000,000 baud with 1 ms back

// Packs operations into frame payloads of at most 255 bytes, splitting clock-out runs to fill
// each frame, as a host that keeps its frames full does.
class Packer {
public:
    void Op(std::vector<uint8_t> op) {
        if (current_.size() + op.size() > bridge::MaxPayload) Close();
        current_.insert(current_.end(), op.begin(), op.end());
    }
    void Bytes(const std::vector<uint8_t>& bytes) {
        std::size_t at = 0;
        while (at < bytes.size()) {
            if (bridge::MaxPayload - current_.size() < 3) Close();
            std::size_t n = bridge::MaxPayload - current_.size() - 2;
            if (n > bridge::MaxBytesPerOp) n = bridge::MaxBytesPerOp;
            if (n > bytes.size() - at) n = bytes.size() - at;
            current_.push_back(bridge::OpClockOut);
            current_.push_back(static_cast<uint8_t>(n));
            current_.insert(current_.end(), bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + n));
            at += n;
        }
    }
    std::vector<std::vector<uint8_t>> Payloads() {
        Close();
        return payloads_;
    }

private:
    void Close() {
        if (!current_.empty()) payloads_.push_back(current_);
        current_.clear();
    }
    std::vector<uint8_t> current_;
    std::vector<std::vector<uint8_t>> payloads_;
};

// The panel's full frame: four commands with their four parameters (the window), two waits of
// 1 ms, then 6566 pixel bytes. The command values do not matter to the firmware, only the shape.
std::vector<std::vector<uint8_t>> FullFrame() {
    Packer pack;
    const uint8_t command = 0x0E, data = 0x0F;
    for (int i = 0; i < 2; ++i) {
        pack.Op({bridge::OpDataRegister, command});
        pack.Bytes({static_cast<uint8_t>(0x15 + i)});
        pack.Op({bridge::OpDataRegister, data});
        pack.Bytes({0x00, 0x61});
        pack.Op({bridge::OpWait, 10, 0});
    }
    pack.Op({bridge::OpDataRegister, command});
    pack.Bytes({0x5C});
    pack.Op({bridge::OpDataRegister, data});
    std::vector<uint8_t> pixels(6566);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7);
    pack.Bytes(pixels);
    return pack.Payloads();
}

struct Run {
    uint64_t Bytes = 0, Cycles = 0, Frames = 0;
    std::size_t SpiBytes = 0;
    bool Ok = false;
    Board::LineFigures Line;
    uint64_t ByteCycles = 0;
};

// Sends the payloads as frames with the window kept full. With no latency, the receiver hands
// over each byte as soon as the firmware has taken the last; with one, the line runs at its own
// pace, read or not, and the board's answers reach the host that much later, as through a
// USB-serial chip.
Run Stream(const std::string& elf, uint32_t frequency, const std::vector<std::vector<uint8_t>>& payloads,
           double latencyMs = 0) {
    Run run;
    std::string error;
    std::unique_ptr<Board> board = Board::Load(elf, frequency, error);
    if (!board) {
        std::fprintf(stderr, "firmware_bench: %s\n", error.c_str());
        return run;
    }
    HostStub host(*board);
    host.Await(1, 2000000);  // the line after reset
    if (!host.Hello(0)) return run;
    if (latencyMs == 0) {
        board->SetUnpaced(true);
    } else {
        board->SetReturnLatency(static_cast<uint64_t>(latencyMs * frequency / 1000));
    }
    const std::size_t spiBefore = board->Pins.Accesses.size();

    const uint64_t start = board->Cycle();
    std::size_t sent = 0, acked = 0;
    while (acked < payloads.size()) {
        while (sent < payloads.size() && sent - acked < bridge::Window) {
            const std::vector<uint8_t> frame = HostStub::Frame(static_cast<uint8_t>(sent + 1), payloads[sent]);
            run.Bytes += frame.size();
            host.Send(frame);
            ++sent;
        }
        const std::vector<Reply> replies = host.Await(1, 50000000);
        if (replies.empty()) return run;
        for (const Reply& reply : replies) {
            if (reply.Kind != Reply::Ack) return run;
            acked = static_cast<uint8_t>(reply.Seq);  // seq k acknowledges the k-th frame
        }
    }
    run.Cycles = board->Cycle() - start;
    run.Frames = payloads.size();
    run.SpiBytes = board->Pins.Accesses.size() - spiBefore;
    run.Ok = board->Pins.Faults.empty();
    run.Line = board->Line();
    run.ByteCycles = board->ByteCycles();
    return run;
}

}  // namespace

int main() {
    const std::string elf = C350_FIRMWARE_ELF;

    // The hot path: frames of one 253-byte clock-out each, back to back.
    std::vector<std::vector<uint8_t>> clockOuts;
    for (int i = 0; i < 100; ++i) {
        std::vector<uint8_t> payload = {bridge::OpClockOut, bridge::MaxBytesPerOp};
        for (unsigned j = 0; j < bridge::MaxBytesPerOp; ++j) payload.push_back(static_cast<uint8_t>(i + j));
        clockOuts.push_back(payload);
    }
    const Run hot = Stream(elf, Frequency, clockOuts);
    const Run hot8 = Stream(C350_FIRMWARE_ELF_8MHZ, 8000000, clockOuts);  // its tick comes every 800 cycles
    const std::vector<std::vector<uint8_t>> full = FullFrame();
    const Run frame = Stream(elf, Frequency, full);
    if (!hot.Ok || !hot8.Ok || !frame.Ok) {
        std::fprintf(stderr, "firmware_bench: the firmware did not acknowledge every frame, or its pins faulted\n");
        return 1;
    }

    const double perByte = static_cast<double>(hot.Cycles) / static_cast<double>(hot.Bytes);
    const double perByte8 = static_cast<double>(hot8.Cycles) / static_cast<double>(hot8.Bytes);
    std::printf("bridge firmware (simulated ATmega328P, cycles counted): %.1f cycles per received byte on a stream "
                "of %llu frames of 253-byte clock-outs (%llu bytes on the line); the 8 MHz build %.1f\n",
                perByte, static_cast<unsigned long long>(hot.Frames), static_cast<unsigned long long>(hot.Bytes),
                perByte8);
    struct Line {
        const char* name;
        double cpu, baud, cycles;
    } lines[] = {{"16 MHz at 2,000,000 baud", 16e6, 2e6, perByte}, {"16 MHz at 1,000,000 baud", 16e6, 1e6, perByte},
                 {"8 MHz at 1,000,000 baud (the 3.3 V build)", 8e6, 1e6, perByte8}};
    bool within = true;
    for (const Line& line : lines) {
        const double byteCycles = line.cpu * 10 / line.baud;
        const double share = line.cycles / byteCycles;
        std::printf("  %-42s byte time %3.0f cycles: firmware %5.1f%% of it (budget %.0f%%)\n", line.name, byteCycles,
                    100 * share, 100 * BudgetShare);
        if (byteCycles == 80 && share > BudgetShare) within = false;
    }
    const double frameBytes = static_cast<double>(frame.Bytes);
    const double boardFps = Frequency / static_cast<double>(frame.Cycles);
    std::printf("a full frame (8 set-up bytes, two 1 ms waits, 6566 pixel bytes) is %llu bytes on the line in %llu "
                "frames; the firmware alone takes %.2f ms for it (waits included): %.1f frames/s\n",
                static_cast<unsigned long long>(frame.Bytes), static_cast<unsigned long long>(frame.Frames),
                1e3 / boardFps, boardFps);
    for (double baud : {1e6, 2e6}) {
        const double lineFps = baud / 10 / frameBytes;
        const double fps = lineFps < boardFps ? lineFps : boardFps;
        std::printf("  at %.0f baud: the line carries %.1f frames/s, the bridge %.1f frames/s = %.1fx the parallel "
                    "port's %.2f\n",
                    baud, lineFps, fps, fps / ParallelPortFps, ParallelPortFps);
    }

    // At the line's own pace, read or not: the longest a byte waited for its read (the receiver
    // holds two and the one arriving: past two byte times, the next is lost), and the frame rate
    // with the board's answers coming back after a USB-serial chip's latency.
    std::vector<std::vector<uint8_t>> frames;
    for (int i = 0; i < 3; ++i) frames.insert(frames.end(), full.begin(), full.end());
    struct Paced {
        const char* name;
        const char* elf;
        uint32_t frequency;
    } boards[] = {{"16 MHz at 2,000,000 baud", C350_FIRMWARE_ELF, Frequency},
                  {"8 MHz at 1,000,000 baud", C350_FIRMWARE_ELF_8MHZ, 8000000}};
    std::printf("at the line's own pace (three full frames, the host's window of %u frames kept full):\n", bridge::Window);
    for (const Paced& paced : boards) {
        for (double latency : {1.0, 16.0}) {
            const Run run = Stream(paced.elf, paced.frequency, frames, latency);
            if (!run.Ok) {
                std::fprintf(stderr, "firmware_bench: %s: the firmware did not acknowledge every frame\n", paced.name);
                return 1;
            }
            const double fps = 3.0 * paced.frequency / static_cast<double>(run.Cycles);
            std::printf("  %-26s %2.0f ms back: %5.1f full frames/s; longest wait for a read %3llu cycles "
                        "(2 byte times: %llu), %llu bytes lost\n",
                        paced.name, latency, fps, static_cast<unsigned long long>(run.Line.LongestGap),
                        static_cast<unsigned long long>(2 * run.ByteCycles), static_cast<unsigned long long>(run.Line.Lost));
            if (run.Line.Lost || run.Line.LongestGap > 2 * run.ByteCycles) within = false;
            if (paced.frequency == Frequency && latency == 1.0 && fps < MinFps) within = false;
        }
    }
    std::printf("  (at 16 ms the window's %u frames of at most %u bytes are %.1f ms of the line, then the host waits "
                "for the answer: set the adapter's latency timer to 1 ms)\n",
                bridge::Window, bridge::MaxFrame, bridge::Window * bridge::MaxFrame * 10 / 2e6 * 1e3);
    if (!within) {
        std::printf("OVER BUDGET: the firmware needs more than %.0f%% of the byte time, a byte waited more than two "
                    "byte times or was lost, or the bridge gives fewer than %.0f frames/s\n",
                    100 * BudgetShare, MinFps);
        return 1;
    }
    return 0;
}
