#include <iostream>
#include <string>
#include <vector>

#include "tools/panel/panel_tool.hpp"

#ifdef _WIN32
#include <windows.h>

// Windows hands a program its command line in UTF-16; the narrow one is in the ANSI code page,
// which cannot hold every name (a folder `bilder ä` under a Japanese code page, or any script
// under another). The tool takes UTF-8 and opens files by their wide names (byte_file.hpp).
std::string Utf8(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return {};
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), size, nullptr, nullptr);
    utf8.resize(static_cast<std::size_t>(size) - 1);
    return utf8;
}

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.push_back(Utf8(argv[i]));
    return RunPanelTool(arguments, std::cout, std::cerr);
}
#else
int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return RunPanelTool(arguments, std::cout, std::cerr);
}
#endif
