#include "trace/mapped_trace.hpp"

#include <algorithm>
#include <vector>

bool MappedTraceWriter::Open(std::unique_ptr<TraceFile> file, const TraceHeader& header, uint64_t capBytes,
                             std::size_t chunk) {
    Close(header_.TicksPerSecond);
    header_ = header;
    header_.Flags = 0;
    headerSize_ = TraceHeaderSize(header_);
    capBytes_ = capBytes;
    chunk_ = chunk;
    stop_ = Stop::None;
    failure_.clear();
    // Records start after the header, a multiple of their size, as is every chunk: none straddles two.
    end_ = capBytes == 0                ? 0
           : capBytes < headerSize_     ? headerSize_
                                        : capBytes - (capBytes - headerSize_) % TimedRecordSize;
    const std::size_t first = end_ ? static_cast<std::size_t>(std::min<uint64_t>(chunk_, end_)) : chunk_;
    view_ = file && first >= headerSize_ ? file->Map(0, first) : nullptr;
    if (view_ == nullptr) {
        base_ = length_ = used_ = 0;
        if (file) {
            failure_ = file->Failure();
            file->Discard();
        }
        return false;
    }
    file_ = std::move(file);
    PutTraceHeader(view_, header_);
    base_ = 0;
    length_ = first;
    used_ = headerSize_;
    return true;
}

bool MappedTraceWriter::NextChunk() {
    if (file_ == nullptr || stop_ != Stop::None) return false;
    const uint64_t next = base_ + length_;
    if (end_ && next >= end_) {
        Finish(TraceStoppedAtCap);
        stop_ = Stop::Cap;
        return false;
    }
    const std::size_t length = end_ ? static_cast<std::size_t>(std::min<uint64_t>(chunk_, end_ - next)) : chunk_;
    view_ = file_->Map(next, length);
    if (view_ == nullptr) {
        failure_ = file_->Failure();
        Finish(TraceStoppedOnError);
        stop_ = Stop::Error;
        return false;
    }
    base_ = next;
    length_ = length;
    used_ = 0;
    return true;
}

void MappedTraceWriter::Close(uint64_t ticksPerSecond) {
    if (file_ == nullptr) return;
    header_.TicksPerSecond = ticksPerSecond;
    Finish(0);
}

void MappedTraceWriter::Finish(uint32_t flags) {
    header_.Flags |= TraceFinished | flags;
    std::vector<uint8_t> header(headerSize_);
    PutTraceHeader(header.data(), header_);
    file_->Finish(header, base_ + used_);
    file_.reset();
    view_ = nullptr;
    length_ = used_;  // so that Append asks for a chunk, and gets none
}
