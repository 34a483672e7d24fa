#include "intel_hex.hpp"

#include <fstream>

IntelHex ReadIntelHex(const std::string& path) {
    IntelHex hex;
    std::ifstream file(path);
    if (!file) {
        hex.Error = "cannot read " + path;
        return hex;
    }
    uint32_t base = 0;
    std::string line;
    for (int number = 1; std::getline(file, line); ++number) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.empty()) continue;
        const std::string where = path + " line " + std::to_string(number);
        if (line[0] != ':' || line.size() < 11 || line.size() % 2 == 0) {
            hex.Error = where + ": not a record";
            return hex;
        }
        uint8_t bytes[128];
        std::size_t count = 0, sum = 0;
        for (std::size_t i = 1; i + 1 < line.size() && count < sizeof bytes; i += 2, ++count) {
            const int value = std::stoi(line.substr(i, 2), nullptr, 16);
            bytes[count] = static_cast<uint8_t>(value);
            sum += static_cast<std::size_t>(value);
        }
        if (count != bytes[0] + 5u || sum % 256 != 0) {
            hex.Error = where + ": its length or check is wrong";
            return hex;
        }
        const uint32_t offset = static_cast<uint32_t>(bytes[1] << 8 | bytes[2]);
        switch (bytes[3]) {
            case 0x00:
                for (unsigned i = 0; i < bytes[0]; ++i) hex.Bytes[base + offset + i] = bytes[4 + i];
                break;
            case 0x01:
                return hex;
            case 0x02:  // extended segment address: 16-byte paragraphs
                base = static_cast<uint32_t>(bytes[4] << 8 | bytes[5]) << 4;
                break;
            case 0x04:  // extended linear address: the upper 16 bits
                base = static_cast<uint32_t>(bytes[4] << 8 | bytes[5]) << 16;
                break;
            default:  // 03, 05: where to start, which the reset vector says here
                break;
        }
    }
    hex.Error = path + ": no end record";
    return hex;
}
