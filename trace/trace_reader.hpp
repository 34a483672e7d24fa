// The one reader of trace files (trace_format.hpp gives the layout): a block at a time, so that
// a trace of any length is read in the same small memory, and the records are handed on as
// they come. DecodeTrace and ReadTraceFile, which give a whole trace at once, read through it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "trace/trace_format.hpp"

class TraceReader {
public:
    static constexpr std::size_t BlockBytes = std::size_t{1} << 20;  // read from the file at a time
    static constexpr std::size_t NoteKept = std::size_t{64} << 10;   // of a note; the rest is skipped

    // The trace in `bytes`, which must outlive the reader.
    explicit TraceReader(std::span<const uint8_t> bytes);
    // The file at `path`, UTF-8 (on Windows opened by its wide form, so any script works).
    explicit TraceReader(const std::string& path);
    ~TraceReader();
    TraceReader(const TraceReader&) = delete;
    TraceReader& operator=(const TraceReader&) = delete;

    // The header's facts (Version, TicksPerSecond, Flags, Note), and once found the error that
    // makes the bytes no trace and whether the last record was cut. Accesses and Ticks stay empty.
    const TraceContents& Header() const { return header_; }
    bool Failed() const { return !header_.Error.empty(); }
    bool Timed() const { return header_.Version >= 2 && header_.TicksPerSecond > 0; }

    // The next records into `accesses` and `ticks` (the same length; ticks are 0 in an untimed
    // trace). Fewer than asked only at the end of the trace or on an error: 0 then.
    std::size_t Next(std::span<PortAccess> accesses, std::span<uint64_t> ticks);
    // Records handed on since the start (or the last Rewind).
    uint64_t Records() const { return records_; }
    // Back to the first record for another pass. False if the file cannot be read again.
    bool Rewind();

    struct Source;  // where the bytes come from

private:
    bool Fill(std::size_t wanted);  // at least `wanted` bytes ahead, unless the source ends
    void ReadHeader();
    void Fail(std::string error);
    bool RestIsZero();

    std::unique_ptr<Source> source_;
    std::string name_;  // the path, for messages; empty for bytes in memory
    TraceContents header_;
    std::size_t headerSize_ = 0, recordSize_ = 0;
    std::vector<uint8_t> block_;
    std::size_t at_ = 0, have_ = 0;  // the unread bytes of block_ are [at_, have_)
    bool ended_ = false;             // nothing more to hand on
    uint64_t records_ = 0;
};
