// A trace written straight into the file's memory, so that it survives any end of its writer:
// every record stored whole is in the file the moment it is stored, whether the process then
// returns, crashes or is killed. The portable part is here: the storing order, the header, the
// chunk arithmetic, the size cap and the clean close. Each system maps the file its own way
// behind TraceFile (Win32: CreateFileMapping and MapViewOfFile, wide paths; POSIX:
// posix_fallocate and mmap with MAP_SHARED).
//
// The file is version 3 (trace_format.hpp): the header, then 16-byte records. The writer maps
// one chunk of the file at a time and moves on when it is full; space ahead of the records is
// zero, which ends a trace, so the file reads as a trace at every instant. A record's kind byte
// is stored last: a writer killed while storing one leaves a record the reader reports as cut.
//
// Not thread-safe: one writer, or the caller's lock around every call.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "trace/trace_format.hpp"

// The file under a mapped trace, as one system maps it. One view at a time.
class TraceFile {
public:
    virtual ~TraceFile() = default;
    // What a view's offset must be a multiple of.
    virtual std::size_t Granularity() const = 0;
    // Makes the file at least `offset + length` bytes long, the new bytes zero and their space
    // allocated (so that storing into them cannot fail later), and maps those `length` bytes for
    // writing in place of the earlier view. Null when that fails; the earlier view is gone then.
    virtual uint8_t* Map(uint64_t offset, std::size_t length) = 0;
    // The clean end: no view, the header rewritten at the start, the file cut to `size` bytes.
    // A failure leaves the file as it was: the header written first, zeros after the records.
    virtual void Finish(std::span<const uint8_t> header, uint64_t size) = 0;
    // When not even the header could be stored: the file is removed, so that a failed start
    // (a full disk, no address space for a view) leaves no empty file to pass for a trace.
    virtual void Discard() = 0;
    // Why the last Map failed, in words, when the system said more than "no".
    virtual std::string Failure() const { return {}; }
    // Writes what is stored so far to the disk itself, not only to the system's cache, so that
    // a system crash or a power cut keeps it. Called from another thread than the writer's
    // (a flusher, about once a second), at any time while the file lives, also after Finish;
    // it never holds up the writer's stores, only (briefly) its move to the next view.
    virtual void Flush() {}
};

class MappedTraceWriter {
public:
    // The cap every recorder takes unless told otherwise (the monitor's C350LCD_TRACE_MB; the
    // LCDd module's trace): 1 GiB, some 67 million accesses, an hour of frames at the port's pace.
    static constexpr uint64_t DefaultCapBytes = uint64_t{1} << 30;
    static constexpr std::size_t DefaultChunk = std::size_t{16} << 20;
    static constexpr uint64_t NoRecord = 0;  // offset 0 is the header's: never a record's

    enum class Stop { None, Cap, Error };

    MappedTraceWriter() = default;
    MappedTraceWriter(const MappedTraceWriter&) = delete;
    MappedTraceWriter& operator=(const MappedTraceWriter&) = delete;
    ~MappedTraceWriter() { Close(header_.TicksPerSecond); }

    // Starts the trace in `file` (which the writer then owns). The file never grows beyond
    // `capBytes` (0: no cap); recording stops where the next record would pass it. `chunk`, the
    // size of a view, is a multiple of the file's granularity and of the record size. False if
    // not even the header could be stored: the file is discarded then.
    bool Open(std::unique_ptr<TraceFile> file, const TraceHeader& header, uint64_t capBytes,
              std::size_t chunk = DefaultChunk);

    // Stores one access and returns where its record lies, or NoRecord when nothing is being
    // recorded (no file, or recording stopped).
    uint64_t Append(const PortAccess& access, uint64_t ticks) {
        if (used_ == length_ && !NextChunk()) return NoRecord;
        StoreTimedRecord(view_ + used_, access, ticks);
        used_ += TimedRecordSize;
        return base_ + used_ - TimedRecordSize;
    }
    // Marks a stored record faulted, while it is in the current chunk (always so for the last one).
    void MarkFaulted(uint64_t record) {
        if (record != NoRecord && view_ && record >= base_ && record < base_ + used_) {
            view_[record - base_ + 2] |= AccessFaulted;  // the flags' low byte
        }
    }
    // Finishes the file: the header with the clock's final rate and the flags, the file cut
    // after the last record. Nothing is recorded after it.
    void Close(uint64_t ticksPerSecond);

    bool Recording() const { return file_ != nullptr && stop_ == Stop::None; }
    Stop Stopped() const { return stop_; }
    uint64_t Records() const { return (base_ + used_ - headerSize_) / TimedRecordSize; }
    uint64_t CapBytes() const { return capBytes_; }
    // Why recording stopped on an error, or the header could not be stored, if the file said.
    const std::string& Failure() const { return failure_; }
    // The file, for a flusher on another thread (TraceFile::Flush); it lives as long as either holds it.
    std::shared_ptr<TraceFile> SharedFile() const { return file_; }

private:
    bool NextChunk();
    void Finish(uint32_t flags);

    std::shared_ptr<TraceFile> file_;
    TraceHeader header_;
    std::size_t headerSize_ = 0;
    uint64_t capBytes_ = 0;
    uint64_t end_ = 0;  // where the records must end: the cap less what no whole record fills; 0 none
    std::size_t chunk_ = DefaultChunk;
    uint8_t* view_ = nullptr;
    uint64_t base_ = 0;       // the view's offset in the file
    std::size_t length_ = 0;  // the view's length
    std::size_t used_ = 0;    // bytes of the view in use; equal to length_ when a new view is needed
    Stop stop_ = Stop::None;
    std::string failure_;
};

#ifdef _WIN32
// The file at `path` (a wide path; "\\?\" for a long one), which must not exist yet. Null on
// failure, with the system's error code in `error`.
std::unique_ptr<TraceFile> CreateWin32TraceFile(const wchar_t* path, unsigned long& error);
#else
// A thread that flushes `file` every `periodMs` until it is destroyed, and once more then.
class TraceFlusher {
public:
    TraceFlusher(std::shared_ptr<TraceFile> file, unsigned periodMs = 1000);
    ~TraceFlusher();
    TraceFlusher(const TraceFlusher&) = delete;
    TraceFlusher& operator=(const TraceFlusher&) = delete;

private:
    struct Thread;
    std::unique_ptr<Thread> thread_;
};

// The file at `path`, which must not exist yet. Null on failure, with errno in `error`.
std::unique_ptr<TraceFile> CreatePosixTraceFile(const std::string& path, int& error);
#endif
