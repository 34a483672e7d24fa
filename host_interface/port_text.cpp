/*
 * Converts the host's port text as hexadecimal, building a '$'-prefixed copy first so that one
 * buffer serves both the digit scan and any error message.
 */
#include "host_interface/port_text.hpp"

namespace {

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

char* Append(char* out, const char* text) {
    while (*text != '\0') *out++ = *text++;
    return out;
}

}  // namespace

bool ConvertPortText(const char* text, uint32_t& portBase, PortTextError& error) {
    // "$" marks hexadecimal; the error message shows the text with it.
    char prefixed[1 + PortTextLimit + 1];
    prefixed[0] = '$';
    uint32_t length = 0;
    while (length < PortTextLimit && text[length] != '\0') {
        prefixed[1 + length] = text[length];
        ++length;
    }
    prefixed[1 + length] = '\0';

    bool valid = length > 0;
    uint32_t value = 0;
    // Digits start at index 1, after the '$'; empty text has already failed, and text past 255
    // characters was never copied.
    for (uint32_t i = 1; valid && i <= length; ++i) {
        const int digit = HexDigitValue(prefixed[i]);
        // A ninth significant digit would push the value past 32 bits.
        if (digit < 0 || value > 0x0FFFFFFF) {
            valid = false;
        } else {
            value = value * 16 + static_cast<uint32_t>(digit);
        }
    }
    if (valid) {
        portBase = value;
        return true;
    }

    // One quote, at most 256 prefixed characters, the 30-character tail and the terminator make
    // 288 bytes, exactly the size of Message.
    char* out = Append(error.Message, "'");
    out = Append(out, prefixed);
    out = Append(out, "' is not a valid integer value");
    *out = '\0';
    return false;
}
