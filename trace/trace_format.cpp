#include "trace/trace_format.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

namespace {

void Put(uint8_t* out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t Get(const uint8_t* in, int bytes) {
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | in[i];
    return value;
}

bool StartsWith(std::span<const uint8_t> bytes, const char (&magic)[8]) {
    return bytes.size() >= sizeof magic && std::equal(std::begin(magic), std::end(magic), bytes.begin());
}

}  // namespace

void PutTraceHeader(uint8_t* out, bool timed, uint64_t ticksPerSecond) {
    std::copy(std::begin(timed ? TraceMagicTimed : TraceMagicUntimed),
              std::end(timed ? TraceMagicTimed : TraceMagicUntimed), out);
    if (timed) Put(out + 8, ticksPerSecond, 8);
}

void PutRecord(uint8_t* out, const PortAccess& access) {
    out[0] = static_cast<uint8_t>(access.Kind);
    out[1] = access.Value;
    Put(out + 2, access.Flags, 2);
    Put(out + 4, access.Port, 4);
}

void PutTimedRecord(uint8_t* out, const PortAccess& access, uint64_t ticks) {
    PutRecord(out, access);
    Put(out + 8, ticks, 8);
}

void StoreTimedRecord(uint8_t* out, const PortAccess& access, uint64_t ticks) {
    uint8_t record[TimedRecordSize];
    PutTimedRecord(record, access, ticks);
    std::memcpy(out + 1, record + 1, sizeof record - 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);  // no reordering of the stores below across it
    out[0] = record[0];
}

std::vector<uint8_t> EncodeTrace(std::span<const PortAccess> accesses) {
    std::vector<uint8_t> bytes(UntimedHeaderSize + accesses.size() * UntimedRecordSize);
    PutTraceHeader(bytes.data(), false, 0);
    uint8_t* out = bytes.data() + UntimedHeaderSize;
    for (const PortAccess& a : accesses) PutRecord(std::exchange(out, out + UntimedRecordSize), a);
    return bytes;
}

std::vector<uint8_t> EncodeTrace(std::span<const PortAccess> accesses, std::span<const uint64_t> ticks,
                                 uint64_t ticksPerSecond) {
    std::vector<uint8_t> bytes(TimedHeaderSize + accesses.size() * TimedRecordSize);
    PutTraceHeader(bytes.data(), true, ticksPerSecond);
    uint8_t* out = bytes.data() + TimedHeaderSize;
    for (std::size_t i = 0; i < accesses.size(); ++i) {
        PutTimedRecord(std::exchange(out, out + TimedRecordSize), accesses[i], i < ticks.size() ? ticks[i] : 0);
    }
    return bytes;
}

TraceContents DecodeTrace(std::span<const uint8_t> bytes) {
    TraceContents trace;
    const bool timed = StartsWith(bytes, TraceMagicTimed);
    if (!timed && !StartsWith(bytes, TraceMagicUntimed)) {
        trace.Error = "not a trace file: it does not start with \"C350TRC1\" or \"C350TRC2\"";
        return trace;
    }
    const std::size_t headerSize = timed ? TimedHeaderSize : UntimedHeaderSize;
    const std::size_t recordSize = timed ? TimedRecordSize : UntimedRecordSize;
    if (bytes.size() < headerSize) {
        trace.Error = "the trace ends inside its header";
        return trace;
    }
    if (timed) trace.TicksPerSecond = Get(&bytes[8], 8);
    const std::span<const uint8_t> records = bytes.subspan(headerSize);
    if (records.size() % recordSize != 0) {
        trace.Error = "the trace ends inside a record (" + std::to_string(records.size() % recordSize) +
                      " stray bytes at the end)";
        return trace;
    }
    const auto fail = [&trace](std::string error) {
        trace = TraceContents{};
        trace.Error = std::move(error);
        return trace;
    };
    for (std::size_t at = 0; at < records.size(); at += recordSize) {
        const uint8_t* r = &records[at];
        const uint8_t kind = r[0];
        if (kind == 0) {  // the end; what follows is space reserved and never written
            if (std::any_of(records.begin() + static_cast<std::ptrdiff_t>(at), records.end(),
                            [](uint8_t b) { return b != 0; })) {
                return fail("record " + std::to_string(at / recordSize) + " ends the trace, but data follows it");
            }
            break;
        }
        if (kind > static_cast<uint8_t>(AccessKind::Mark)) {
            return fail("record " + std::to_string(at / recordSize) + " has an unknown kind " + std::to_string(kind));
        }
        trace.Accesses.push_back({static_cast<AccessKind>(kind), r[1], static_cast<uint16_t>(Get(r + 2, 2)),
                                  static_cast<uint32_t>(Get(r + 4, 4))});
        if (timed) trace.Ticks.push_back(Get(r + 8, 8));
    }
    return trace;
}

TraceContents ReadTraceFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return {{}, {}, 0, "cannot open " + path};
    const std::istreambuf_iterator<char> begin(file), end;
    const std::vector<uint8_t> bytes(begin, end);
    if (file.bad()) return {{}, {}, 0, "cannot read " + path};
    TraceContents trace = DecodeTrace(bytes);
    if (!trace.Error.empty()) trace.Error = path + ": " + trace.Error;
    return trace;
}

std::string WriteTraceFile(const std::string& path, std::span<const uint8_t> encoded) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(encoded.data()), static_cast<std::streamsize>(encoded.size()));
    file.close();
    return file ? std::string() : "cannot write " + path;
}
