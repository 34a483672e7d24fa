#include "tools/smartie/parameters.hpp"

#include <charconv>
#include <string_view>

#include "host_interface/port_text.hpp"

namespace smartie {
namespace {

bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == ',' || c == ';'; }

std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

// A whole decimal number from `low` to `high`, and nothing else.
bool Number(std::string_view text, long low, long high, long& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size() && value >= low && value <= high;
}

bool Colour(std::string_view text, uint8_t& colour) {
    if (text.size() != 6) return false;
    uint32_t rgb = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + 6, rgb, 16);
    if (error != std::errc{} || end != text.data() + 6) return false;
    colour = PanelColour(static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb));
    return true;
}

// "COM1" to "COM256" (any case), or "auto".
bool BridgePort(const std::string& lower) {
    long number = 0;
    return lower == "auto" || (lower.starts_with("com") && Number(std::string_view(lower).substr(3), 1, 256, number));
}

std::string Quoted(std::string_view key, std::string_view value) {
    return std::string(key) + "=" + std::string(value);
}

std::string ReadPair(std::string_view pair, Parameters& out) {
    const std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos) return "'" + std::string(pair) + "' is not key=value";
    const std::string key = Lower(pair.substr(0, equals));
    const std::string_view value = pair.substr(equals + 1);
    const std::string what = Quoted(key, value);
    long number = 0;
    if (key == "port") {
        PortTextError error;
        uint32_t base = 0;
        const std::string text(value);
        if (!ConvertPortText(text.c_str(), base, error)) return what + ": " + error.Message + " (hexadecimal, like 378)";
        out.PortText = text;
    } else if (key == "delay") {
        if (!Number(value, 0, 1000, number)) return what + ": the delay count is a number from 0 to 1000";
        out.Delay = static_cast<int32_t>(number);
    } else if (key == "bridge") {
        if (!BridgePort(Lower(value))) return what + ": the bridge's port is COM1 to COM256, or auto";
        out.Bridge = std::string(value);
    } else if (key == "fg" || key == "bg") {
        if (!Colour(value, key == "fg" ? out.Foreground : out.Background))
            return what + ": a colour is six hexadecimal digits, RRGGBB";
    } else if (key.size() == 5 && key.starts_with("line") && key[4] >= '1' && key[4] < '1' + MaxLines) {
        uint8_t colour = 0;
        if (!Colour(value, colour)) return what + ": a colour is six hexadecimal digits, RRGGBB";
        out.LineColours[static_cast<std::size_t>(key[4] - '1')] = colour;
    } else if (key == "font") {
        if (value == "5x7") out.Font = FontKind::Classic5x7;
        else if (value == "3x5") out.Font = FontKind::Small3x5;
        else return what + ": the fonts are 5x7 and 3x5";
    } else if (key == "cell") {
        const std::size_t x = Lower(value).find('x');
        long width = 0, height = 0;
        if (x == std::string_view::npos || !Number(value.substr(0, x), 1, 98, width) ||
            !Number(value.substr(x + 1), 1, 67, height))
            return what + ": a cell is WxH pixels, like 6x8";
        out.CellWidth = static_cast<int>(width), out.CellHeight = static_cast<int>(height);
    } else if (key == "contrast") {
        if (!Number(value, 0, 255, number)) return what + ": the contrast is a number from 0 to 255";
        out.Contrast = static_cast<uint8_t>(number);
    } else if (key == "refresh") {
        if (!Number(value, 0, MaxRefreshSeconds, number))
            return what + ": the refresh is a number of seconds from 0 (never) to " + std::to_string(MaxRefreshSeconds);
        out.RefreshSeconds = static_cast<int>(number);
    } else {
        return "unknown key '" + key + "' (the keys: " + KeysText + ")";
    }
    return "";
}

}  // namespace

uint8_t PanelColour(uint8_t red, uint8_t green, uint8_t blue) {
    return static_cast<uint8_t>((red & 0xE0) | ((green & 0xE0) >> 3) | (blue >> 6));
}

std::string ReadParameters(const char* text, Parameters& out) {
    out = Parameters{};
    if (text == nullptr) return "";
    // Read no further than the limit: the text's end is looked for, never assumed.
    std::size_t length = 0;
    while (length <= MaxParameterText && text[length] != '\0') ++length;
    if (length > MaxParameterText) return "the parameters are longer than " + std::to_string(MaxParameterText) + " characters";
    const std::string_view all(text, length);
    std::size_t at = 0;
    while (at < all.size()) {
        if (IsSeparator(all[at])) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < all.size() && !IsSeparator(all[end])) ++end;
        if (std::string error = ReadPair(all.substr(at, end - at), out); !error.empty()) return error;
        at = end;
    }
    return "";
}

}  // namespace smartie
