// The files the virtual panel writes, and the paths it is given. Paths are UTF-8 text in both
// builds: on Windows main.cpp hands the wide command line over as UTF-8 and files are opened by
// their wide names, so a folder named in any script (`bilder ä`, a user name with an accent) is
// the folder meant, whatever the system's ANSI code page.
#pragma once
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>

inline std::filesystem::path PathOf(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
inline std::string TextOf(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Opens a file for writing by its wide name on Windows; nullptr with errno set on failure.
inline std::FILE* OpenForWriting(const std::string& path) {
#ifdef _WIN32
    return _wfopen(PathOf(path).c_str(), L"wb");
#else
    return std::fopen(path.c_str(), "wb");
#endif
}

// "PATH: cannot write the file: No such file or directory": the system's reason with the name.
inline std::string CannotWrite(const std::string& path, int error) {
    return path + ": cannot write the file: " + std::strerror(error);
}

// A file written whole from bytes made in memory. Returns an error message, empty on success.
inline std::string WriteByteFile(const std::string& path, std::span<const uint8_t> bytes) {
    std::FILE* file = OpenForWriting(path);
    if (file == nullptr) return CannotWrite(path, errno);
    int error = 0;
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) error = errno ? errno : EIO;
    if (std::fclose(file) != 0 && error == 0) error = errno ? errno : EIO;
    return error == 0 ? std::string() : CannotWrite(path, error);
}
