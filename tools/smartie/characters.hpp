// The characters in LCD Smartie's text as it reaches DISPLAYDLL_Write, one cell each. LCD Smartie
// is a Lazarus program whose strings are UTF-8; before writing, it turns a few characters into
// the single bytes of a text LCD's character ROM (a full block as 255, its own degree sign as
// 176), `$Chr(n)` puts any byte in, and its loader (ULCD_DLL.pas, TLCD_DLL.Write) replaces every
// byte 176, 158 and 131 to 136 with the codes CustomCharIndex gave, continuation bytes of UTF-8
// sequences included. Decoding undoes that: one character per UTF-8 sequence, and a byte that
// starts none as the text LCD's ROM has it.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace smartie {

constexpr int CustomChars = 8;
// LCD Smartie's own codes for custom characters 1 to 8 in its text (ULCD_DLL.pas).
inline constexpr std::array<uint8_t, CustomChars> SmartieCustomCodes = {176, 158, 131, 132, 133, 134, 135, 136};
// The codes a Write uses for custom characters 1 to 8 (CustomCharIndex): 1 to 8 themselves,
// codes no text carries, so that every printable character and every UTF-8 byte keeps its meaning.
constexpr uint8_t CustomCharCode(int index) { return static_cast<uint8_t>(index); }

// A cell's character: a Unicode code point; custom characters 1 to 8 are the code points 1 to 8.
constexpr char32_t FullBlock = U'\u2588';  // the ROM's 255, and LCD Smartie's typed block
constexpr char32_t Unknown = U'\uFFFD';    // a ROM code with no character here

// The character a text LCD's ROM (the common HD44780 A00 table) shows for a byte from 0x7F up
// that starts no UTF-8 sequence; Unknown where this table has none.
char32_t RomCharacter(uint8_t code);

// `bytes` as characters, at most one per byte. A byte 1 to 8 inside a UTF-8 sequence stands for
// the continuation byte LCD Smartie replaced with that custom character's code; such a sequence
// counts only when `drawable` says its character is drawn (otherwise the bytes are what they
// say: a ROM code and a custom character).
std::u32string DecodeSmartieText(std::string_view bytes, bool (*drawable)(char32_t));

}  // namespace smartie
