#include "tools/demo/scene.hpp"

#include <cstdio>
#include <string_view>

#include "tools/font/font5x7.hpp"

namespace scene {
namespace {

constexpr uint8_t Background = Colour(0, 0, 1);
constexpr uint8_t TitleBar = Colour(1, 1, 2);
constexpr uint8_t White = Colour(7, 7, 3);
constexpr uint8_t Amber = Colour(7, 5, 0);
constexpr uint8_t Grey = Colour(3, 3, 1);

// Where things are.
constexpr int ClockX = 1, ClockY = 11, ClockScale = 2;  // "12:34:56" in 10 x 14 digits
constexpr int BarsY = 30, BarsHeight = 20, BarWidth = 20, BarGap = 4, BarsX = 3;
constexpr int TickerY = 51;
constexpr int PaletteY = 60;

void Fill(FrameBuffer& buffer, int x, int y, int width, int height, uint8_t colour) {
    for (int row = y; row < y + height; ++row) {
        for (int column = x; column < x + width; ++column) {
            if (row >= 0 && row < Height && column >= 0 && column < Width) buffer[row * Width + column] = colour;
        }
    }
}

void Text(FrameBuffer& buffer, int x, int y, std::string_view text, uint8_t colour, int scale = 1) {
    DrawGlyphs(text, x, y, scale, [&](int px, int py) { Fill(buffer, px, py, scale, scale, colour); });
}

Update Rect(int x, int y, int width, int height, bool flag = true) {
    return {static_cast<uint16_t>(x), static_cast<uint16_t>(y), static_cast<uint16_t>(x + width - 1),
            static_cast<uint16_t>(y + height - 1), flag};
}

// The clock starts at 21:59:52 and ticks once a step, so the minutes and hours roll over too.
void DrawClock(FrameBuffer& buffer, int step) {
    const int seconds = 21 * 3600 + 59 * 60 + 52 + step;
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", seconds / 3600 % 24, seconds / 60 % 60, seconds % 60);
    Fill(buffer, ClockX, ClockY, 8 * 6 * ClockScale, 7 * ClockScale, Background);
    Text(buffer, ClockX, ClockY, text, White, ClockScale);
}

// Four meters a host might show, each a level 0..BarsHeight that moves with the step.
void DrawBars(FrameBuffer& buffer, int step) {
    static constexpr int Phase[4] = {3, 11, 6, 15};
    for (int bar = 0; bar < 4; ++bar) {
        const int level = (Phase[bar] + step * (bar + 2)) % (BarsHeight + 1);
        const int x = BarsX + bar * (BarWidth + BarGap);
        for (int row = 0; row < BarsHeight; ++row) {
            const int fromBottom = BarsHeight - 1 - row;
            // Green at the bottom, through amber, to red at the top.
            const uint8_t lit = fromBottom < 10 ? Colour(1, 6, 0) : fromBottom < 16 ? Colour(6, 6, 0) : Colour(7, 1, 0);
            Fill(buffer, x, BarsY + row, BarWidth, 1, fromBottom < level ? lit : Colour(0, 1, 1));
        }
    }
}

void DrawTicker(FrameBuffer& buffer, std::string_view text) {
    Fill(buffer, 0, TickerY, Width, 8, Background);
    Text(buffer, 1, TickerY, text, Amber);
}

// A strip across the whole palette: red and green sweep along the strip, blue down it.
void DrawPalette(FrameBuffer& buffer) {
    for (int x = 0; x < Width; ++x) {
        const int index = x * 64 / Width;  // 0..63: 3 bits of red, 3 of green
        for (int row = 0; row < Height - PaletteY; ++row) {
            Fill(buffer, x, PaletteY + row, 1, 1, Colour(index >> 3, index & 7, row * 4 / (Height - PaletteY)));
        }
    }
}

}  // namespace

std::vector<Update> DrawStep(int step, FrameBuffer& buffer) {
    if (step == 0) {
        Fill(buffer, 0, 0, Width, Height, Background);
        Fill(buffer, 0, 0, Width, 9, TitleBar);
        Text(buffer, 2, 1, "LCD HOST", White);
        Text(buffer, 56, 1, "c350", Grey);
        DrawClock(buffer, step);
        DrawBars(buffer, step);
        DrawTicker(buffer, "hello, panel!");
        DrawPalette(buffer);
        return {Rect(0, 0, Width, Height)};
    }
    // Every step the clock and the meters move; now and then the host says something new.
    std::vector<Update> updates;
    DrawClock(buffer, step);
    updates.push_back(Rect(ClockX, ClockY, 8 * 6 * ClockScale, 7 * ClockScale));
    DrawBars(buffer, step);
    updates.push_back(Rect(BarsX, BarsY, 4 * BarWidth + 3 * BarGap, BarsHeight));
    if (step == 4 || step == 9) {
        DrawTicker(buffer, step == 4 ? "256 colours!" : "bye for now");
        updates.push_back(Rect(0, TickerY, Width, 8));
    }
    if (step == 7) updates.push_back(Rect(0, 0, Width, Height, false));  // the whole screen, flag clear
    return updates;
}

}  // namespace scene
