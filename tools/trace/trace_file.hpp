// Reading and writing trace files (the format is described in port_access.hpp). Records are
// assembled byte by byte so that the files are the same on any host.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "tools/trace/port_access.hpp"

struct TraceContents {
    std::vector<PortAccess> Accesses;
    std::string Error;  // empty when the bytes were a complete trace
};

inline std::vector<uint8_t> EncodeTrace(std::span<const PortAccess> accesses) {
    std::vector<uint8_t> bytes(std::begin(TraceMagic), std::end(TraceMagic));
    for (const PortAccess& a : accesses) {
        const uint8_t record[8] = {static_cast<uint8_t>(a.Kind), a.Value,
                                   static_cast<uint8_t>(a.Flags), static_cast<uint8_t>(a.Flags >> 8),
                                   static_cast<uint8_t>(a.Port), static_cast<uint8_t>(a.Port >> 8),
                                   static_cast<uint8_t>(a.Port >> 16), static_cast<uint8_t>(a.Port >> 24)};
        bytes.insert(bytes.end(), std::begin(record), std::end(record));
    }
    return bytes;
}

inline TraceContents DecodeTrace(std::span<const uint8_t> bytes) {
    TraceContents trace;
    if (bytes.size() < sizeof TraceMagic ||
        !std::equal(std::begin(TraceMagic), std::end(TraceMagic), bytes.begin())) {
        trace.Error = "not a trace file: it does not start with \"C350TRC1\"";
        return trace;
    }
    const std::span<const uint8_t> records = bytes.subspan(sizeof TraceMagic);
    if (records.size() % 8 != 0) {
        trace.Error = "the trace ends inside a record (" + std::to_string(records.size() % 8) +
                      " stray bytes at the end)";
        return trace;
    }
    for (std::size_t at = 0; at < records.size(); at += 8) {
        const uint8_t* r = &records[at];
        const uint8_t kind = r[0];
        if (kind < static_cast<uint8_t>(AccessKind::Write) || kind > static_cast<uint8_t>(AccessKind::Mark)) {
            trace.Error = "record " + std::to_string(at / 8) + " has an unknown kind " + std::to_string(kind);
            trace.Accesses.clear();
            return trace;
        }
        trace.Accesses.push_back({static_cast<AccessKind>(kind), r[1], static_cast<uint16_t>(r[2] | r[3] << 8),
                                  static_cast<uint32_t>(r[4] | r[5] << 8 | r[6] << 16 | uint32_t{r[7]} << 24)});
    }
    return trace;
}

inline TraceContents ReadTraceFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return {{}, "cannot open " + path};
    const std::istreambuf_iterator<char> begin(file), end;
    const std::vector<uint8_t> bytes(begin, end);
    if (file.bad()) return {{}, "cannot read " + path};
    TraceContents trace = DecodeTrace(bytes);
    if (!trace.Error.empty()) trace.Error = path + ": " + trace.Error;
    return trace;
}

// Returns an error message, empty on success.
inline std::string WriteTraceFile(const std::string& path, std::span<const PortAccess> accesses) {
    const std::vector<uint8_t> bytes = EncodeTrace(accesses);
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    file.close();
    return file ? std::string() : "cannot write " + path;
}
