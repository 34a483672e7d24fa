/*
 * Encodes traces in the format's three versions and turns a trace's note and flags into lines a
 * reader can be shown. PutTraceHeader, PutRecord and PutTimedRecord write little-endian fields
 * into buffers the caller sizes. Each EncodeTrace overload sizes one vector for the header plus
 * its records, writes the records after the header's space and then writes the header over the
 * start. StoreTimedRecord writes a record into shared file memory with its kind byte last.
 * IsTraceStart checks a file's first bytes, while EscapeControls and TraceNotes build printable
 * lines from a decoded trace.
 */
#include "trace/trace_format.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

namespace {

// Writes the low `bytes` bytes of value, least significant first, and drops the higher ones: value
// 0x1234 with 2 bytes gives 34 12.
void Put(uint8_t* out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The inverse of Put: it starts from the last byte so that each shift moves the earlier bytes up,
// and bytes 34 12 give 0x1234.
uint64_t Get(const uint8_t* in, int bytes) {
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | in[i];
    return value;
}

// The magic has no terminating zero, so all 8 characters are compared, and only when at least 8
// bytes are present.
bool StartsWith(std::span<const uint8_t> bytes, const char (&magic)[8]) {
    return bytes.size() >= sizeof magic && std::equal(std::begin(magic), std::end(magic), bytes.begin());
}

}  // namespace

// A version 1 header is the magic alone (8 bytes); version 2 adds ticksPerSecond at offset 8, for
// 16 bytes in all.
void PutTraceHeader(uint8_t* out, bool timed, uint64_t ticksPerSecond) {
    std::copy(std::begin(timed ? TraceMagicTimed : TraceMagicUntimed),
              std::end(timed ? TraceMagicTimed : TraceMagicUntimed), out);
    if (timed) Put(out + 8, ticksPerSecond, 8);
}

std::size_t TraceHeaderSize(const TraceHeader& header) {
    // Rounds the fixed part plus the note up to a multiple of 16: a 10-byte note gives (32 + 10 +
    // 15) / 16 * 16 = 48, and an empty note gives exactly 32.
    return (NotedHeaderFixedSize + header.Note.size() + TimedRecordSize - 1) / TimedRecordSize * TimedRecordSize;
}

void PutTraceHeader(uint8_t* out, const TraceHeader& header) {
    const std::size_t size = TraceHeaderSize(header);
    // Zero-filling first leaves the 8 reserved bytes and the padding after the note at zero, which
    // the reader takes as the note's end.
    std::fill(out, out + size, 0);
    std::copy(std::begin(TraceMagicNoted), std::end(TraceMagicNoted), out);
    Put(out + 8, header.TicksPerSecond, 8);
    // The rounded size is stored as the declared header length, which IsTraceStart and the reader
    // check.
    Put(out + 16, size, 4);
    Put(out + 20, header.Flags, 4);
    std::copy(header.Note.begin(), header.Note.end(), out + NotedHeaderFixedSize);
}

// Offsets are kind 0, value 1, flags 2 to 3 and port 4 to 7, filling UntimedRecordSize.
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
    // Built in a local copy so that bytes 1 to 15 can be stored before byte 0.
    uint8_t record[TimedRecordSize];
    PutTimedRecord(record, access, ticks);
    std::memcpy(out + 1, record + 1, sizeof record - 1);
    // If the process dies between the two stores, the file holds the other fields with the kind
    // still 0, which the reader reads as a cut record rather than a whole one.
    std::atomic_signal_fence(std::memory_order_seq_cst);  // no reordering of the stores below across it
    out[0] = record[0];
}

std::vector<uint8_t> EncodeTrace(std::span<const PortAccess> accesses) {
    // Version 1 is 8 bytes of header plus 8 per access, so 3 accesses give 32 bytes.
    std::vector<uint8_t> bytes(UntimedHeaderSize + accesses.size() * UntimedRecordSize);
    PutTraceHeader(bytes.data(), false, 0);
    uint8_t* out = bytes.data() + UntimedHeaderSize;
    // std::exchange hands PutRecord the current position and advances out by one record in the
    // same step.
    for (const PortAccess& a : accesses) PutRecord(std::exchange(out, out + UntimedRecordSize), a);
    return bytes;
}

namespace {

// Leaves the first headerSize bytes zero for the caller's header. An access without a matching
// tick gets time 0, and extra ticks are ignored.
std::vector<uint8_t> EncodeTimed(std::span<const PortAccess> accesses, std::span<const uint64_t> ticks,
                                 std::size_t headerSize) {
    std::vector<uint8_t> bytes(headerSize + accesses.size() * TimedRecordSize);
    uint8_t* out = bytes.data() + headerSize;
    for (std::size_t i = 0; i < accesses.size(); ++i) {
        PutTimedRecord(std::exchange(out, out + TimedRecordSize), accesses[i], i < ticks.size() ? ticks[i] : 0);
    }
    return bytes;
}

}  // namespace

std::vector<uint8_t> EncodeTrace(std::span<const PortAccess> accesses, std::span<const uint64_t> ticks,
                                 uint64_t ticksPerSecond) {
    std::vector<uint8_t> bytes = EncodeTimed(accesses, ticks, TimedHeaderSize);
    PutTraceHeader(bytes.data(), true, ticksPerSecond);
    return bytes;
}

std::vector<uint8_t> EncodeTrace(std::span<const PortAccess> accesses, std::span<const uint64_t> ticks,
                                 const TraceHeader& header) {
    // The records start after the rounded header, for example at offset 48 for a 10-byte note.
    std::vector<uint8_t> bytes = EncodeTimed(accesses, ticks, TraceHeaderSize(header));
    PutTraceHeader(bytes.data(), header);
    return bytes;
}


namespace {

// The length of the UTF-8 sequence at the start of `text` that is a printable character, 0 when
// there is none: a control character (C0, DEL, or C1, U+0080 to U+009F, which some terminals
// obey as well), or bytes that are not UTF-8 at all.
std::size_t PrintableCharacter(std::string_view text) {
    // A position past the end reads as 0, which no range below accepts, so a sequence cut off by
    // the end of the text is not printable.
    const auto byte = [&text](std::size_t i) { return i < text.size() ? static_cast<uint8_t>(text[i]) : 0; };
    const uint8_t lead = byte(0);
    // Lead bytes below 0x20, 0x7F, the continuation bytes 0x80 to 0xBF, and C0 and C1 (which
    // encode only overlong ASCII) reach no branch below and return 0.
    if (lead >= 0x20 && lead < 0x7F) return 1;
    // The second byte's range depends on the first (no overlong forms, no surrogates, nothing past U+10FFFF).
    std::size_t length = 0;
    uint8_t low = 0x80, high = 0xBF;
    if (lead == 0xC2) {
        length = 2, low = 0xA0;  // C2 80 to C2 9F are the C1 controls
    } else if (lead > 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        // With E0 the second byte must be from A0, which excludes overlong forms; ED caps it at
        // 9F, which excludes the surrogates.
        length = 3, low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        // F0 needs 90 or more and F4 at most 8F; leads F5 and above return 0.
        length = 4, low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // For example C2 85 (U+0085, a C1 control) is below A0 and returns 0, so it is escaped byte by
    // byte.
    if (byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    }
    return length;
}

}  // namespace

std::string EscapeControls(std::string_view text) {
    std::string shown;
    for (std::size_t at = 0; at < text.size();) {
        if (const std::size_t length = PrintableCharacter(text.substr(at))) {
            shown.append(text.substr(at, length));
            at += length;
            continue;
        }
        // Only one byte is escaped and the scan resumes at the next byte, so a valid character
        // after a bad byte is still kept: FF 41 gives \xFF then A.
        const auto byte = static_cast<uint8_t>(text[at++]);
        shown += {'\\', 'x', "0123456789ABCDEF"[byte >> 4], "0123456789ABCDEF"[byte & 0xF]};
    }
    return shown;
}

// Version 1 needs only its magic and version 2 its full 16 bytes. Version 3 needs its 32-byte
// fixed part and a declared length that is a multiple of 16 from 32 up, the same check ReadHeader
// makes.
bool IsTraceStart(std::span<const uint8_t> head) {
    if (StartsWith(head, TraceMagicUntimed)) return true;
    if (StartsWith(head, TraceMagicTimed)) return head.size() >= TimedHeaderSize;
    if (!StartsWith(head, TraceMagicNoted) || head.size() < NotedHeaderFixedSize) return false;
    const uint64_t declared = Get(&head[16], 4);
    return declared >= NotedHeaderFixedSize && declared % TimedRecordSize == 0;
}

// The trace's own access count stands for the number of whole records read.
std::vector<std::string> TraceNotes(const TraceContents& trace) { return TraceNotes(trace, trace.Accesses.size()); }

std::vector<std::string> TraceNotes(const TraceContents& trace, uint64_t records) {
    std::vector<std::string> notes;
    for (std::size_t at = 0; at < trace.Note.size();) {
        // find gives npos when no '\n' is left; min turns it into the note's size, so the last
        // line is taken too.
        const std::size_t end = std::min(trace.Note.find('\n', at), trace.Note.size());
        // Empty lines, from a leading '\n' or two in a row, are skipped.
        if (end > at) notes.push_back(EscapeControls(std::string_view(trace.Note).substr(at, end - at)));
        at = end + 1;
    }
    // Only version 3 has flags, so for versions 1 and 2 only a cut record gives a line.
    if (trace.Version == 3) {
        if (trace.Flags & TraceNoPort) {
            notes.push_back("no port was behind this recording: the accesses reached nothing, and their times "
                            "are how fast they were made, not a port's");
        }
        // It is the absence of a flag that is reported, so a version 3 trace with flags 0 gets
        // this line.
        if (!(trace.Flags & TraceFinished)) {
            notes.push_back("the recording was not finished: the host was killed or crashed (or is still running); "
                            "every access recorded until then is here");
        }
        if (trace.Flags & TraceStoppedAtCap) {
            notes.push_back("recording stopped at the trace's size cap; the session went on unrecorded");
        }
        if (trace.Flags & TraceStoppedOnError) {
            notes.push_back("recording stopped: the trace file could not grow (a full disk?); the session went on "
                            "unrecorded");
        }
    }
    if (trace.LastRecordCut) {
        notes.push_back("the last record was cut: its recorder stopped while storing it; the " +
                        std::to_string(records) + " whole records before it are read");
    }
    return notes;
}


std::string WriteTraceFile(const std::string& path, std::span<const uint8_t> encoded) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(encoded.data()), static_cast<std::streamsize>(encoded.size()));
    file.close();
    // The stream's state after close reflects a failed open, write or close, so an empty string is
    // returned only when all three succeeded.
    return file ? std::string() : "cannot write " + path;
}
