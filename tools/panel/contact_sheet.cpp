#include "tools/panel/contact_sheet.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "decoder/controller_model.hpp"
#include "tools/panel/drawing.hpp"

namespace {

constexpr int Margin = 8;
constexpr Rgb Background{48, 48, 48};
constexpr Rgb CaptionColour{240, 240, 240};
constexpr Rgb StateColour{170, 170, 170};

// Breaks at spaces so that no line is longer than `width` characters (a longer word is cut).
std::vector<std::string> Wrap(const std::string& text, std::size_t width) {
    std::vector<std::string> lines;
    std::string line;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        std::string word = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.size() + 1 + word.size() > width) lines.push_back(std::exchange(line, ""));
        while (word.size() > width) {
            lines.push_back(word.substr(0, width));
            word.erase(0, width);
        }
        line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

struct Text {
    std::vector<std::string> Caption, State;
};

}  // namespace

Image ContactSheet(std::span<const Frame> frames, int scale, int columns) {
    const int cellWidth = GlassWidth * scale;
    const std::size_t chars = static_cast<std::size_t>(cellWidth / GlyphAdvance);
    std::vector<Text> texts;
    std::size_t lines = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        texts.push_back({Wrap(frames[i].Caption, chars), Wrap(frames[i].State, chars)});
        lines = std::max(lines, texts.back().Caption.size() + texts.back().State.size());
    }
    const int cellHeight = GlassHeight * scale + 4 + static_cast<int>(lines) * LineHeight;
    const int count = static_cast<int>(frames.size());
    const int across = std::min(columns, std::max(count, 1));
    const int down = (count + across - 1) / across;
    Image sheet(Margin + across * (cellWidth + Margin), Margin + down * (cellHeight + Margin), Background);

    for (int i = 0; i < count; ++i) {
        const int x = Margin + i % across * (cellWidth + Margin);
        int y = Margin + i / across * (cellHeight + Margin);
        const Image picture = Enlarge(frames[i].Pixels, scale);
        for (int row = 0; row < picture.Height; ++row) {
            for (int column = 0; column < picture.Width; ++column) {
                sheet.Set(x + column, y + row, picture.At(column, row));
            }
        }
        y += picture.Height + 4;
        for (const std::string& line : texts[i].Caption) {
            DrawText(sheet, x, std::exchange(y, y + LineHeight), line, CaptionColour);
        }
        for (const std::string& line : texts[i].State) {
            DrawText(sheet, x, std::exchange(y, y + LineHeight), line, StateColour);
        }
    }
    return sheet;
}
