/*
 * Reads a trace through a Source that gives bytes from memory or from a file. ReadHeader fills
 * block_ through Fill, checks the magic and, for version 3, the declared length, keeping at most
 * NoteKept bytes of the note. Next then decodes records from block_ until a zero kind byte or the
 * end of the data ends the trace. Any error replaces header_ with an empty TraceContents holding
 * only Error and ends reading. ReadWhole gathers every record for DecodeTrace and ReadTraceFile.
 */
#include "trace/trace_reader.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

uint64_t Get(const uint8_t* in, int bytes) {
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | in[i];
    return value;
}

bool AllZero(const uint8_t* bytes, std::size_t count) {
    return std::all_of(bytes, bytes + count, [](uint8_t b) { return b == 0; });
}

}  // namespace

struct TraceReader::Source {
    virtual ~Source() = default;
    // Up to `count` bytes; fewer only at the end (or on a read error: Broken()).
    virtual std::size_t Read(uint8_t* out, std::size_t count) = 0;
    virtual bool Restart() = 0;  // back to the first byte
    virtual bool Broken() const = 0;
};

namespace {

class MemorySource final : public TraceReader::Source {
public:
    explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    std::size_t Read(uint8_t* out, std::size_t count) override {
        // at_ never passes the span's size, so at the end this gives 0 rather than wrapping.
        const std::size_t n = std::min(count, bytes_.size() - at_);
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), n, out);
        at_ += n;
        return n;
    }
    bool Restart() override {
        at_ = 0;
        return true;
    }
    bool Broken() const override { return false; }

private:
    std::span<const uint8_t> bytes_;
    std::size_t at_ = 0;
};

class FileSource final : public TraceReader::Source {
public:
    explicit FileSource(std::FILE* file) : file_(file) {}
    // The source owns the FILE it was given and closes it.
    ~FileSource() override { std::fclose(file_); }
    std::size_t Read(uint8_t* out, std::size_t count) override { return std::fread(out, 1, count, file_); }
    // clearerr drops an earlier end-of-file or error state, so Broken and the reads after a rewind
    // start fresh.
    bool Restart() override {
        std::clearerr(file_);
        return std::fseek(file_, 0, SEEK_SET) == 0;
    }
    bool Broken() const override { return std::ferror(file_) != 0; }

private:
    std::FILE* file_;
};

std::FILE* OpenForReading(const std::string& path) {
#ifdef _WIN32
    // The path as UTF-8, opened by its wide form: an ANSI path cannot name every file.
    const int length = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
    // With -1 the length includes the terminating zero, so the wide buffer ends in one for
    // _wfopen.
    if (length <= 0) return nullptr;
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), length);
    return _wfopen(wide.c_str(), L"rb");
#else
    return std::fopen(path.c_str(), "rb");
#endif
}

}  // namespace

TraceReader::TraceReader(std::span<const uint8_t> bytes) : source_(std::make_unique<MemorySource>(bytes)) {
    ReadHeader();
}

TraceReader::TraceReader(const std::string& path) : name_(path) {
    // Cleared so that a failure which sets no errno gives the fallback text rather than an older
    // error.
    errno = 0;
    if (std::FILE* file = OpenForReading(path)) {
        source_ = std::make_unique<FileSource>(file);
        ReadHeader();
    } else {
        header_.Error = "cannot open " + path + ": " + (errno ? std::strerror(errno) : "the system gave no reason");
        // No source_ is made, so Next returns 0 without touching it and Rewind returns false.
        ended_ = true;
    }
}

TraceReader::~TraceReader() = default;

void TraceReader::Fail(std::string error) {
    // Broken is read before header_ is reset; a read error replaces the given message with "cannot
    // read" and the path.
    const bool broken = source_ && source_->Broken();
    header_ = TraceContents{};
    header_.Error = broken ? "cannot read " + name_ : name_.empty() ? std::move(error) : name_ + ": " + error;
    ended_ = true;
}

bool TraceReader::Fill(std::size_t wanted) {
    // Enough unread bytes already: nothing is moved and nothing is read.
    if (have_ - at_ >= wanted) return true;
    // The block grows to BlockBytes, or to `wanted` if that is larger, and never shrinks.
    if (block_.size() < std::max(wanted, BlockBytes)) block_.resize(std::max(wanted, BlockBytes));
    // The unread bytes move to the front so the rest of the block can be filled; copying forward
    // works because the destination starts before the source.
    std::copy(block_.begin() + static_cast<std::ptrdiff_t>(at_), block_.begin() + static_cast<std::ptrdiff_t>(have_),
              block_.begin());
    have_ -= at_;
    at_ = 0;
    // One Read per call: a source gives fewer bytes only at its end or on an error, so a short
    // result means no more will come.
    have_ += source_->Read(block_.data() + have_, block_.size() - have_);
    return have_ >= wanted;
}

void TraceReader::ReadHeader() {
    // Every piece of reading state is reset so that Rewind can call this again.
    header_ = TraceContents{};
    at_ = have_ = 0;
    ended_ = false;
    records_ = 0;
    // The result is not needed here: have_ records how much arrived, and each version checks it
    // below.
    Fill(NotedHeaderFixedSize);
    const std::span<const uint8_t> start(block_.data(), have_);
    const auto startsWith = [&start](const char (&magic)[8]) {
        return start.size() >= sizeof magic && std::memcmp(start.data(), magic, sizeof magic) == 0;
    };
    header_.Version = startsWith(TraceMagicUntimed) ? 1 : startsWith(TraceMagicTimed) ? 2 : startsWith(TraceMagicNoted) ? 3 : 0;
    if (header_.Version == 0) {
        return Fail("not a trace file: it does not start with \"C350TRC1\", \"C350TRC2\" or \"C350TRC3\"");
    }
    headerSize_ = header_.Version == 1 ? UntimedHeaderSize : header_.Version == 2 ? TimedHeaderSize : NotedHeaderFixedSize;
    recordSize_ = header_.Version == 1 ? UntimedRecordSize : TimedRecordSize;
    if (have_ < headerSize_) return Fail("the trace ends inside its header");
    if (header_.Version >= 2) header_.TicksPerSecond = Get(&block_[8], 8);
    if (header_.Version == 3) {
        const uint64_t declared = Get(&block_[16], 4);
        // For example 40 fails as not a multiple of 16, 16 fails as below 32, and 48 passes with a
        // 16-byte note area.
        if (declared < NotedHeaderFixedSize || declared % TimedRecordSize != 0) {
            return Fail("the trace's header gives its length as " + std::to_string(declared) +
                        " bytes, not a multiple of 16 from 32 on");
        }
        header_.Flags = static_cast<uint32_t>(Get(&block_[20], 4));
        // The note up to its first zero, as much of it as is kept; the header is passed whole.
        at_ = NotedHeaderFixedSize;
        bool noteEnded = false;
        // The note area may be longer than one block, so it is consumed in pieces no longer than
        // the rest of the block, with Fill(1) loading more when the block runs out.
        for (uint64_t left = declared - NotedHeaderFixedSize; left > 0;) {
            if (!Fill(1)) return Fail("the trace ends inside its header");
            const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(left, have_ - at_));
            const uint8_t* piece = &block_[at_];
            const uint8_t* zero = std::find(piece, piece + n, 0);
            if (!noteEnded) {
                // Once the note has reached NoteKept, later pieces append nothing but are still
                // skipped.
                const std::size_t room = NoteKept - std::min(NoteKept, header_.Note.size());
                header_.Note.append(piece, piece + std::min<std::size_t>(static_cast<std::size_t>(zero - piece), room));
                // The first zero ends the note; everything after it up to the declared length is
                // padding.
                noteEnded = zero != piece + n;
            }
            at_ += n;
            left -= n;
        }
        headerSize_ = 0;  // passed: at_ is at the first record
    } else {
        at_ = headerSize_;
    }
}

bool TraceReader::Rewind() {
    // A reader that has failed, including one whose file would not open, cannot rewind.
    if (!source_ || Failed() || !source_->Restart()) return false;
    block_.clear();
    ReadHeader();
    return !Failed();
}

// After the record that ends the trace: only zeros, to the end of the file.
bool TraceReader::RestIsZero() {
    while (true) {
        // Checks the bytes already in the block, then drops them and loads the next block, until
        // the source gives no more.
        if (!AllZero(&block_[0] + at_, have_ - at_)) return false;
        at_ = have_;
        // Reaching the end counts as all zeros only if it was not caused by a read error.
        if (!Fill(1)) return !source_->Broken();
    }
}

std::size_t TraceReader::Next(std::span<PortAccess> accesses, std::span<uint64_t> ticks) {
    std::size_t n = 0;
    const bool timed = header_.Version >= 2;
    // No more records are read than both spans can hold; an empty span returns 0 at once without
    // reaching the end.
    const std::size_t wanted = std::min(accesses.size(), ticks.size());
    while (n < wanted && !ended_) {
        // This fails only when less than one whole record is left in the source.
        if (!Fill(recordSize_)) {
            if (source_->Broken()) {
                Fail("");
                return 0;
            }
            // A file that ends inside a record (copied, or written by a recorder that appends).
            header_.LastRecordCut = !AllZero(&block_[0] + at_, have_ - at_);
            ended_ = true;
            break;
        }
        const uint8_t* r = &block_[at_];
        const uint8_t kind = r[0];
        if (kind == 0) {
            // The end. What follows is space reserved and never written; this record itself may
            // hold the rest of one that was being stored when its writer died.
            const bool cut = !AllZero(r, recordSize_);
            at_ += recordSize_;
            if (!RestIsZero()) {
                // records_ is the zero-based index of the ending record.
                Fail(source_->Broken() ? "" : "record " + std::to_string(records_) + " ends the trace, but data follows it");
                return 0;
            }
            header_.LastRecordCut = cut;
            ended_ = true;
            break;
        }
        // Only kinds 1 to 4 are known here, since kind 0 was handled above.
        if (kind > static_cast<uint8_t>(AccessKind::Mark)) {
            Fail("record " + std::to_string(records_) + " has an unknown kind " + std::to_string(kind));
            return 0;
        }
        accesses[n] = {static_cast<AccessKind>(kind), r[1], static_cast<uint16_t>(Get(r + 2, 2)),
                       static_cast<uint32_t>(Get(r + 4, 4))};
        ticks[n] = timed ? Get(r + 8, 8) : 0;
        at_ += recordSize_;
        ++n;
        ++records_;
    }
    return n;
}

namespace {

// Every record the reader hands on, into the trace's vectors.
TraceContents ReadWhole(TraceReader& reader) {
    // Records come in batches of up to 4096, and the same buffers are reused for every call to
    // Next.
    std::vector<PortAccess> accesses(4096);
    std::vector<uint64_t> ticks(accesses.size());
    std::vector<PortAccess> allAccesses;
    std::vector<uint64_t> allTicks;
    // Next returns 0 both at the end and on an error, so either one ends the loop.
    while (const std::size_t n = reader.Next(accesses, ticks)) {
        allAccesses.insert(allAccesses.end(), accesses.begin(), accesses.begin() + static_cast<std::ptrdiff_t>(n));
        // An untimed trace leaves Ticks empty, so Timed() is false for it.
        if (reader.Header().Version >= 2) allTicks.insert(allTicks.end(), ticks.begin(), ticks.begin() + static_cast<std::ptrdiff_t>(n));
    }
    TraceContents trace = reader.Header();
    // After an error, the records gathered before it are dropped and only the error is returned.
    if (trace.Error.empty()) {
        trace.Accesses = std::move(allAccesses);
        trace.Ticks = std::move(allTicks);
    }
    return trace;
}

}  // namespace

TraceContents DecodeTrace(std::span<const uint8_t> bytes) {
    TraceReader reader(bytes);
    return ReadWhole(reader);
}

TraceContents ReadTraceFile(const std::string& path) {
    TraceReader reader(path);
    return ReadWhole(reader);
}
