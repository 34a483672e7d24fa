// A file written whole from bytes made in memory: the last step of the PNG and GIF writers.
#pragma once
#include <cstdint>
#include <fstream>
#include <span>
#include <string>

// Returns an error message, empty on success.
inline std::string WriteByteFile(const std::string& path, std::span<const uint8_t> bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    file.close();
    return file ? std::string() : path + ": cannot write the file";
}
