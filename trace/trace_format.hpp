// Trace files: the one encoder and the one reader of the format that every recorder writes
// (the stand-in and monitor port libraries, the native recorder, the LCDd module) and the
// virtual panel reads. All numbers are little-endian.
//
//   version 1: "C350TRC1", then 8-byte records to the end of the file;
//   version 2: "C350TRC2", the clock's ticks per second (8 bytes; 0 while not yet known),
//              then 16-byte records: the 8 bytes of a version 1 record, then the access's
//              time in ticks (8 bytes) from an origin of the writer's choosing;
//   version 3: "C350TRC3", the ticks per second (8), the header's length H (4: a multiple of
//              16, at least 32, so that no record straddles a mapped chunk of the file), the
//              recording's flags (4), 8 zero bytes, then the recorder's note (UTF-8 lines
//              separated by '\n', what it knew of itself: "no real port library: showing
//              only") zero-padded to H bytes; then records as in version 2.
//
// A record is: kind (1 byte), value (1), flags (2), port (4). A record whose kind byte is 0
// ends the trace, and only zeros may follow it: a writer that reserves file space ahead of its
// records (the monitor, so that a crash loses nothing) leaves it zero. Such a writer stores a
// record's kind byte last (StoreTimedRecord), so a record with a kind is whole; one it was
// storing when it died has kind 0 and some of its other bytes, and reads as a record cut off,
// as does a file that ends inside a record.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "trace/port_access.hpp"

inline constexpr char TraceMagicUntimed[8] = {'C', '3', '5', '0', 'T', 'R', 'C', '1'};
inline constexpr char TraceMagicTimed[8] = {'C', '3', '5', '0', 'T', 'R', 'C', '2'};
inline constexpr char TraceMagicNoted[8] = {'C', '3', '5', '0', 'T', 'R', 'C', '3'};
constexpr std::size_t UntimedHeaderSize = 8, UntimedRecordSize = 8;
constexpr std::size_t TimedHeaderSize = 16, TimedRecordSize = 16;
constexpr std::size_t NotedHeaderFixedSize = 32;  // version 3, before its note

// Version 3's flags: how the recording ended.
constexpr uint32_t TraceFinished = 1;       // its writer finished the file: cut after the last record
constexpr uint32_t TraceStoppedAtCap = 2;   // recording stopped at the size cap; the session went on
constexpr uint32_t TraceStoppedOnError = 4; // recording stopped: the file could not grow (a full disk)
// How it was recorded, set by the recorder when it opens the trace:
constexpr uint32_t TraceNoPort = 8;  // no port behind it: the accesses were only recorded (LCDd's Trace= alone)

// A version 3 header.
struct TraceHeader {
    uint64_t TicksPerSecond = 0;
    uint32_t Flags = 0;
    std::string Note;
};
std::size_t TraceHeaderSize(const TraceHeader& header);
void PutTraceHeader(uint8_t* out, const TraceHeader& header);  // TraceHeaderSize(header) bytes

// The file's first bytes in version 1 or 2: UntimedHeaderSize or TimedHeaderSize of them.
void PutTraceHeader(uint8_t* out, bool timed, uint64_t ticksPerSecond);
// One record: UntimedRecordSize bytes, or TimedRecordSize with its time.
void PutRecord(uint8_t* out, const PortAccess& access);
void PutTimedRecord(uint8_t* out, const PortAccess& access, uint64_t ticks);
// The same into a file's memory that may be read (or left behind by a dying process) at any
// instant: the kind byte, which makes the record part of the trace, is stored last.
void StoreTimedRecord(uint8_t* out, const PortAccess& access, uint64_t ticks);

struct TraceContents {
    std::vector<PortAccess> Accesses;
    std::vector<uint64_t> Ticks;  // one per access in a timed trace; empty in version 1
    uint64_t TicksPerSecond = 0;  // 0: the trace has no usable time
    std::string Error;            // empty when the bytes were a trace
    int Version = 0;
    uint32_t Flags = 0;           // version 3's
    std::string Note;             // version 3's recorder's note
    bool LastRecordCut = false;   // the records read are whole; one more was cut off

    bool Timed() const { return TicksPerSecond > 0 && Ticks.size() == Accesses.size(); }
};

// What a reader should be told about how the trace was recorded, a line each: the recorder's
// note, how the recording ended, a record cut off. Nothing for a whole version 1 or 2 trace.
// The note is anybody's bytes: its control characters and bytes that are not UTF-8 come as
// "\x1B", never as themselves, so that printing a note cannot command a terminal.
std::vector<std::string> TraceNotes(const TraceContents& trace);
// The same from a streaming reader's header, with the number of records it read.
std::vector<std::string> TraceNotes(const TraceContents& header, uint64_t records);
// `text` with every control character (C0, DEL, C1) and every byte outside a UTF-8 character
// written as "\xHH".
std::string EscapeControls(std::string_view text);

// Version 1 without times, version 2 with them (`ticks` one per access), version 3 with a header.
std::vector<uint8_t> EncodeTrace(std::span<const PortAccess> accesses);
std::vector<uint8_t> EncodeTrace(std::span<const PortAccess> accesses, std::span<const uint64_t> ticks,
                                 uint64_t ticksPerSecond);
std::vector<uint8_t> EncodeTrace(std::span<const PortAccess> accesses, std::span<const uint64_t> ticks,
                                 const TraceHeader& header);
TraceContents DecodeTrace(std::span<const uint8_t> bytes);
// Whether a file's first bytes (NotedHeaderFixedSize of them, fewer if it is shorter) start a
// trace: a known magic and the fixed part of its header, with a valid header length.
bool IsTraceStart(std::span<const uint8_t> head);

TraceContents ReadTraceFile(const std::string& path);
// Returns an error message, empty on success.
std::string WriteTraceFile(const std::string& path, std::span<const uint8_t> encoded);
