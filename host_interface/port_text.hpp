// The host gives the port address as text: hexadecimal digits, like "378".
#pragma once
#include <cstdint>

// Only the first 255 characters of the host's text are looked at.
constexpr uint32_t PortTextLimit = 255;

// "'$<text>' is not a valid integer value": quotes, "$", the text, the rest, terminator.
struct PortTextError {
    char Message[1 + 1 + PortTextLimit + 30 + 1];
};

// Puts "$" in front of the text (cut at 255 characters) and converts it as a hexadecimal
// number: one or more digits 0-9, A-F, a-f and nothing else; leading zeros are fine; at most
// eight significant digits. Returns true with `portBase` set, or false with `error` filled in
// and `portBase` untouched.
bool ConvertPortText(const char* text, uint32_t& portBase, PortTextError& error);
