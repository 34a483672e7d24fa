// Numbers in hexadecimal as every message of the tools writes them: upper-case digits, at least
// `minDigits` of them, no prefix ("3F", "378"); a message that wants "0x" puts it in front. The
// one formatter of the decoder's faults and state, the LCDd module's settings and its port.
#pragma once
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>

inline std::string HexText(uint32_t value, std::size_t minDigits = 2) {
    char digits[8];
    std::string text(digits, std::to_chars(std::begin(digits), std::end(digits), value, 16).ptr);
    for (char& c : text) {
        if (c >= 'a') c = static_cast<char>(c - 'a' + 'A');
    }
    return std::string(minDigits > text.size() ? minDigits - text.size() : 0, '0') + text;
}
