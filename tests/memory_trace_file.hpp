// A mapped trace's file kept in memory, for the writer's tests and the monitor's benchmark: its
// bytes are the "file", a view is a pointer into them, and a test can make the next mapping fail.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "trace/mapped_trace.hpp"

struct MemoryFile {
    std::vector<uint8_t> Bytes;
    std::size_t Maps = 0;  // views mapped
    std::size_t MapsAllowed = SIZE_MAX;  // views after these fail, as on a full disk
    bool Finished = false;
    bool Discarded = false;
    std::atomic<int> Flushes = 0;  // from a flusher's thread
};

class MemoryTraceFile final : public TraceFile {
public:
    explicit MemoryTraceFile(MemoryFile& file, std::size_t granularity = 16) : file_(file), granularity_(granularity) {}
    std::size_t Granularity() const override { return granularity_; }
    uint8_t* Map(uint64_t offset, std::size_t length) override {
        if (offset % granularity_ != 0) return nullptr;
        if (file_.Maps >= file_.MapsAllowed) return nullptr;
        ++file_.Maps;
        if (file_.Bytes.size() < offset + length) file_.Bytes.resize(offset + length, 0);
        return file_.Bytes.data() + offset;
    }
    void Finish(std::span<const uint8_t> header, uint64_t size) override {
        std::copy(header.begin(), header.end(), file_.Bytes.begin());
        file_.Bytes.resize(size);
        file_.Finished = true;
    }
    void Flush() override { ++file_.Flushes; }
    void Discard() override {
        file_.Bytes.clear();
        file_.Discarded = true;
    }

private:
    MemoryFile& file_;
    std::size_t granularity_;
};

inline std::unique_ptr<TraceFile> InMemory(MemoryFile& file, std::size_t granularity = 16) {
    return std::make_unique<MemoryTraceFile>(file, granularity);
}
