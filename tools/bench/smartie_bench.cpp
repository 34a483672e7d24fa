// `make bench`: what LCD Smartie's writes cost on the wire through the plugin, in port writes,
// counted by the stand-in port library under Wine (a count, not a time: the same on any
// machine). The plugin is loaded and called as LCD Smartie does (tools/smartie/smartie_host.hpp)
// on a 16 x 8 screen. Figures: one changed character, a whole screen of new text, the whole
// picture (a resume's power-up aside), and a clock line ticking for a minute, against the same
// changed cells each sent whole in a window of its own. The goal: the clock costs no more.
#include <cstdio>
#include <string>

#include "tools/host/host_support.hpp"
#include "tools/smartie/smartie_host.hpp"

namespace {

// A cell sent whole in a window of its own: the window's 8 bytes and the cell's 48 pixels, each
// byte 17 port writes (the data register and 16 clock edges at delay 0).
constexpr uint32_t CellWrites = (8 + 6 * 8) * 17;

uint32_t Writes(const auto& call) {
    const uint32_t before = Standin::Get().WriteCount();
    call();
    return Standin::Get().WriteCount() - before;
}

std::string Clock(int second) {
    char text[17];
    std::snprintf(text, sizeof text, "Time    12:%02d:%02d", 34 + second / 60, second % 60);
    return text;
}

// Cells of `line` that differ from `before`.
int Changed(const std::string& line, const std::string& before) {
    int cells = 0;
    for (std::size_t i = 0; i < line.size(); ++i) cells += line[i] != before[i];
    return cells;
}

}  // namespace

int main() {
    Standin::Get().CountOnly(true);
    smartie::SmartieHost host([](HMODULE plugin) { RecordDriverWaits(plugin); }, 16, 8, "");
    if (!host.Ok()) {
        std::fprintf(stderr, "smartie bench: %s\n", host.InitText().c_str());
        return 1;
    }
    host.WriteLine(1, Clock(0));
    const uint32_t oneCharacter = Writes([&] { host.WriteLine(1, Clock(1)); });
    const uint32_t screen = Writes([&] {
        for (uint8_t line = 1; line <= 8; ++line) host.WriteLine(line, "ABCDEFGHIJKLMNOP");
    });
    const uint32_t resume = Writes([&] { host.Calls().PowerResume(); });
    uint32_t clock = 0, cells = 0;
    for (int second = 2; second < 62; ++second) {
        clock += Writes([&] { host.WriteLine(1, Clock(second)); });
        cells += static_cast<uint32_t>(Changed(Clock(second), Clock(second - 1)));
    }
    const uint32_t cellsWhole = cells * CellWrites;

    std::printf("LCD Smartie plugin: port writes at delay 0 (16 x 8 cells of 6 x 8), counted by the stand-in under Wine\n");
    std::printf("  %-58s %9u\n", "one changed character (12:34:00 -> 12:34:01)", oneCharacter);
    std::printf("  %-58s %9u\n", "a whole screen of new text (8 lines written)", screen);
    std::printf("  %-58s %9u\n", "the whole picture after a resume (power-up included)", resume);
    std::printf("  %-58s %9u\n", "a clock line ticking for a minute (60 writes)", clock);
    std::printf("  %-58s %9u\n", "  the same changed cells, each sent whole on its own", cellsWhole);
    const bool met = clock <= cellsWhole;
    std::printf("  goal: the clock costs no more than its changed cells: %s\n", met ? "met" : "NOT MET");
    return met ? 0 : 1;
}
