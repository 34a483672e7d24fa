#include "tools/smartie/characters.hpp"

namespace smartie {
namespace {

struct RomEntry {
    uint8_t Code;
    char32_t Character;
};
// The codes of the HD44780's A00 ROM that LCD Smartie's screens use, as `$Chr(n)` or from
// plugins written for text LCDs: 223 for degrees above all, 255 (its bar graphs), Greek letters
// for units. Below 0x7F the ROM is ASCII but for backslash and tilde, which stay ASCII here:
// LCD Smartie's text is UTF-8.
constexpr RomEntry Rom[] = {
    {0x7F, U'←'}, {0xA5, U'·'}, {0xDF, U'°'}, {0xE0, U'α'}, {0xE1, U'ä'}, {0xE2, U'β'},
    {0xE4, U'µ'}, {0xE8, U'√'}, {0xEE, U'ñ'}, {0xEF, U'ö'}, {0xF3, U'∞'}, {0xF4, U'Ω'},
    {0xF5, U'ü'}, {0xF6, U'Σ'}, {0xF7, U'π'}, {0xFD, U'÷'}, {0xFF, FullBlock},
};

// The continuation byte a byte stands for inside a sequence, or 0 where it stands for none.
// `replaced` tells whether LCD Smartie's loader had put a custom character's code there.
uint8_t Continuation(uint8_t byte, bool& replaced) {
    if (byte >= 0x80 && byte <= 0xBF) return byte;
    if (byte >= CustomCharCode(1) && byte <= CustomCharCode(CustomChars)) {
        replaced = true;
        return SmartieCustomCodes[byte - CustomCharCode(1)];
    }
    return 0;
}

// The UTF-8 sequence at the start of `bytes`: its length and character, or 0 where none starts.
std::size_t Sequence(std::string_view bytes, bool (*drawable)(char32_t), char32_t& character) {
    const auto lead = static_cast<uint8_t>(bytes[0]);
    std::size_t length = 0;
    char32_t value = 0, least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2, value = lead & 0x1Fu, least = 0x80;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3, value = lead & 0x0Fu, least = 0x800;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4, value = lead & 0x07u, least = 0x10000;
    if (length == 0 || bytes.size() < length) return 0;
    bool replaced = false;
    for (std::size_t i = 1; i < length; ++i) {
        const uint8_t byte = Continuation(static_cast<uint8_t>(bytes[i]), replaced);
        if (byte == 0) return 0;
        value = (value << 6) | (byte & 0x3Fu);
    }
    // Overlong forms, surrogates and code points past Unicode's last are no characters.
    if (value < least || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return 0;
    if (replaced && !drawable(value)) return 0;
    character = value;
    return length;
}

}  // namespace

char32_t RomCharacter(uint8_t code) {
    for (const RomEntry& entry : Rom) {
        if (entry.Code == code) return entry.Character;
    }
    return code < 0x7F ? code : Unknown;
}

std::u32string DecodeSmartieText(std::string_view bytes, bool (*drawable)(char32_t)) {
    std::u32string characters;
    for (std::size_t at = 0; at < bytes.size();) {
        const auto byte = static_cast<uint8_t>(bytes[at]);
        char32_t character = 0;
        const std::size_t length = byte < 0x80 ? 0 : Sequence(bytes.substr(at), drawable, character);
        if (length == 0) {
            characters += RomCharacter(byte);
            ++at;
        } else {
            characters += character;
            at += length;
        }
    }
    return characters;
}

}  // namespace smartie
