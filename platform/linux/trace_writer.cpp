#include "platform/linux/trace_writer.hpp"

#include <vector>

#include "trace/trace_format.hpp"

namespace linux_platform {

bool WriteTraceRecords(std::FILE* file, std::span<const PortAccess> records, std::span<const uint64_t> ticks,
                       bool start) {
    std::vector<uint8_t> bytes((start ? TimedHeaderSize : 0) + records.size() * TimedRecordSize);
    uint8_t* out = bytes.data();
    if (start) {
        PutTraceHeader(out, true, TraceTicksPerSecond);
        out += TimedHeaderSize;
    }
    for (std::size_t i = 0; i < records.size(); ++i) {
        PutTimedRecord(out, records[i], ticks[i]);
        out += TimedRecordSize;
    }
    return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

}  // namespace linux_platform
