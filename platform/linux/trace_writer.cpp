#include "platform/linux/trace_writer.hpp"

#include <vector>

#include "trace/trace_format.hpp"

namespace linux_platform {

bool WriteTraceRecords(std::FILE* file, std::span<const PortAccess> records, bool start) {
    std::vector<uint8_t> bytes((start ? UntimedHeaderSize : 0) + records.size() * UntimedRecordSize);
    uint8_t* out = bytes.data();
    if (start) {
        PutTraceHeader(out, false, 0);
        out += UntimedHeaderSize;
    }
    for (const PortAccess& record : records) {
        PutRecord(out, record);
        out += UntimedRecordSize;
    }
    return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

}  // namespace linux_platform
