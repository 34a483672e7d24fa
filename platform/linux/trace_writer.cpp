#include "platform/linux/trace_writer.hpp"

#include <vector>

#include "tools/trace/trace_file.hpp"

namespace linux_platform {

bool WriteTraceRecords(std::FILE* file, std::span<const PortAccess> records, bool start) {
    // EncodeTrace makes a whole file: magic, then records. A later batch skips the magic.
    const std::vector<uint8_t> bytes = EncodeTrace(records);
    const std::size_t skip = start ? 0 : sizeof TraceMagic;
    const std::size_t length = bytes.size() - skip;
    return std::fwrite(bytes.data() + skip, 1, length, file) == length;
}

}  // namespace linux_platform
