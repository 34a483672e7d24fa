// Trace files: the one encoder and the one reader of the format that every recorder writes
// (the stand-in and monitor port libraries, the native recorder, the LCDd module) and the
// virtual panel reads. All numbers are little-endian.
//
//   version 1: "C350TRC1", then 8-byte records to the end of the file;
//   version 2: "C350TRC2", the clock's ticks per second (8 bytes; 0 while not yet known),
//              then 16-byte records: the 8 bytes of a version 1 record, then the access's
//              time in ticks (8 bytes) from an origin of the writer's choosing.
//
// A record is: kind (1 byte), value (1), flags (2), port (4). A record whose kind byte is 0
// ends the trace, and only zeros may follow it: a writer that reserves file space ahead of its
// records (the monitor, so that a crash loses nothing) leaves it zero.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "trace/port_access.hpp"

inline constexpr char TraceMagicUntimed[8] = {'C', '3', '5', '0', 'T', 'R', 'C', '1'};
inline constexpr char TraceMagicTimed[8] = {'C', '3', '5', '0', 'T', 'R', 'C', '2'};
constexpr std::size_t UntimedHeaderSize = 8, UntimedRecordSize = 8;
constexpr std::size_t TimedHeaderSize = 16, TimedRecordSize = 16;

// The file's first bytes: UntimedHeaderSize or TimedHeaderSize of them.
void PutTraceHeader(uint8_t* out, bool timed, uint64_t ticksPerSecond);
// One record: UntimedRecordSize bytes, or TimedRecordSize with its time.
void PutRecord(uint8_t* out, const PortAccess& access);
void PutTimedRecord(uint8_t* out, const PortAccess& access, uint64_t ticks);
// The same into a file's memory that may be read (or left behind by a dying process) at any
// instant: the kind byte, which makes the record part of the trace, is stored last.
void StoreTimedRecord(uint8_t* out, const PortAccess& access, uint64_t ticks);

struct TraceContents {
    std::vector<PortAccess> Accesses;
    std::vector<uint64_t> Ticks;  // one per access in a version 2 trace; empty in version 1
    uint64_t TicksPerSecond = 0;  // 0: the trace has no usable time
    std::string Error;            // empty when the bytes were a complete trace

    bool Timed() const { return TicksPerSecond > 0 && Ticks.size() == Accesses.size(); }
};

// Version 1 without times, version 2 with them (`ticks` one per access).
std::vector<uint8_t> EncodeTrace(std::span<const PortAccess> accesses);
std::vector<uint8_t> EncodeTrace(std::span<const PortAccess> accesses, std::span<const uint64_t> ticks,
                                 uint64_t ticksPerSecond);
TraceContents DecodeTrace(std::span<const uint8_t> bytes);

TraceContents ReadTraceFile(const std::string& path);
// Returns an error message, empty on success.
std::string WriteTraceFile(const std::string& path, std::span<const uint8_t> encoded);
