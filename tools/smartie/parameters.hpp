// The plugin's startup parameters: the one line of text LCD Smartie's setup hands to Init,
// `key=value` pairs separated by spaces, commas or semicolons. An empty line is every default.
// The guide's chapter "With LCD Smartie" lists the keys; KeysText below is the same list, for
// the message that names a key not understood.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace smartie {

enum class FontKind : uint8_t { Classic5x7, Small3x5 };

constexpr int MaxLines = 8;
// Longer parameter text is refused rather than read on: the setup box holds one short line.
constexpr std::size_t MaxParameterText = 1024;
inline constexpr char KeysText[] = "port, delay, bridge, fg, bg, line1 to line8, font, cell, contrast, refresh";
// refresh=: at most an hour between whole pictures.
constexpr int MaxRefreshSeconds = 3600;

struct Parameters {
    std::string PortText = "378";     // port=: the port's address in hexadecimal, as the driver takes it
    int32_t Delay = 0;                // delay=: the driver's delay count, 0 to 1000
    std::string Bridge;               // bridge=COM5 or auto: the bridge port library's serial port
    uint8_t Foreground = 0xFF;        // fg=RRGGBB, as the panel's RRRGGGBB: white
    uint8_t Background = 0x02;        // bg=RRGGBB: dark blue, as a backlit text LCD
    std::array<std::optional<uint8_t>, MaxLines> LineColours{};  // line1= to line8=: that line's text
    std::optional<FontKind> Font;     // font=5x7 or 3x5; unset: the largest that fits the grid
    int CellWidth = 0, CellHeight = 0;  // cell=WxH in pixels; 0: the largest that fits
    uint8_t Contrast = 128;           // contrast=0 to 255, as SetContrast takes it: until LCD Smartie's first SetContrast
    int RefreshSeconds = 10;          // refresh=: the power-up and the whole picture again this often; 0 never
};

// Reads `text` (null is empty) into `out`. Returns "" when every pair is understood, otherwise
// what is wrong with the first pair that is not; `out` is then unusable.
std::string ReadParameters(const char* text, Parameters& out);

// "RRGGBB" as the panel's one-byte colour RRRGGGBB (the top bits of each part).
uint8_t PanelColour(uint8_t red, uint8_t green, uint8_t blue);

}  // namespace smartie
