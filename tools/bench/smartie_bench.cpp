// `make bench`: the LCD Smartie plugin, loaded and called as LCD Smartie does
// (tools/smartie/smartie_host.hpp).
//   smartie_bench.exe           behind the stand-in port library (the parallel port):
//     - what LCD Smartie's writes cost on the wire, in port writes counted by the stand-in (a
//       count, the same on any machine): one changed character, a whole screen, the whole
//       picture after a resume, a clock line ticking for a minute against the same changed
//       cells each sent whole in a window of its own (the goal: the clock costs no more), and
//       the power-up and whole picture the plugin sends again every refresh= seconds;
//     - how long each of the plugin's functions holds LCD Smartie's thread, the longest over a
//       session as LCD Smartie runs it, with the stand-in spending 1 us an access as a parallel
//       port does and the driver's waits waited;
//   smartie_bench.exe --bridge  the same session's holds behind the bridge's DLPORTIO.DLL (from
//       LCD Smartie's folder bridge\, with no board and no port named: the bridge's own work).
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/bench/bench_figures.hpp"
#include "tools/host/host_support.hpp"
#include "tools/smartie/smartie_host.hpp"

namespace {

using smartie::SmartieHost;

// A cell sent whole in a window of its own: the window's 8 bytes and the cell's 48 pixels, each
// byte 17 port writes (the data register and 16 clock edges at delay 0).
constexpr uint32_t CellWrites = (8 + 6 * 8) * 17;
constexpr int RefreshSeconds = 10;  // refresh='s default (tools/smartie/parameters.hpp)

uint32_t Writes(const SmartieHost& host, const auto& call) {
    const uint32_t before = Standin::Get().WriteCount();
    call();
    host.Settle();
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

bool PortWrites() {
    Standin::Get().CountOnly(true);
    SmartieHost host([](HMODULE plugin) { RecordDriverWaits(plugin); }, 16, 8, "refresh=0");
    if (!host.Ok()) {
        std::fprintf(stderr, "smartie bench: %s\n", host.InitText().c_str());
        return false;
    }
    host.WriteLine(1, Clock(0));
    host.Settle();
    const uint32_t oneCharacter = Writes(host, [&] { host.WriteLine(1, Clock(1)); });
    const uint32_t screen = Writes(host, [&] {
        for (uint8_t line = 1; line <= 8; ++line) host.WriteLine(line, "ABCDEFGHIJKLMNOP");
    });
    const uint32_t resume = Writes(host, [&] { host.Calls().PowerResume(); });
    uint32_t clock = 0, cells = 0;
    for (int second = 2; second < 62; ++second) {
        clock += Writes(host, [&] { host.WriteLine(1, Clock(second)); });
        cells += static_cast<uint32_t>(Changed(Clock(second), Clock(second - 1)));
    }
    const uint32_t cellsWhole = cells * CellWrites;

    // The refresh, as it comes: a session with refresh=1, between two of them.
    SmartieHost refreshing([](HMODULE plugin) { RecordDriverWaits(plugin); }, 16, 8, "refresh=1");
    refreshing.WriteLine(1, "nothing changes");
    refreshing.Settle();
    const uint32_t before = Standin::Get().WriteCount();
    Sleep(1500);
    refreshing.Settle();
    const uint32_t refresh = Standin::Get().WriteCount() - before;
    Standin::Get().CountOnly(false);

    std::printf("LCD Smartie plugin: port writes at delay 0 (16 x 8 cells of 6 x 8), counted by the stand-in under Wine\n");
    std::printf("  %-66s %9u\n", "one changed character (12:34:00 -> 12:34:01)", oneCharacter);
    std::printf("  %-66s %9u\n", "a whole screen of new text (8 lines written)", screen);
    std::printf("  %-66s %9u\n", "the whole picture after a resume (power-up included)", resume);
    std::printf("  %-66s %9u\n", "a clock line ticking for a minute (60 writes)", clock);
    std::printf("  %-66s %9u\n", "  the same changed cells, each sent whole on its own", cellsWhole);
    std::printf("  %-66s %9u\n", "a refresh (the power-up and the whole picture, nothing changed)", refresh);
    std::printf("  %-66s %9u  (%.1f %% of a parallel port's time at 1 us a write)\n",
                "  every 10 s (refresh='s default): a minute's", refresh * (60 / RefreshSeconds),
                100.0 * refresh / (RefreshSeconds * 1e6));
    const bool met = clock <= cellsWhole;
    std::printf("  goal: the clock costs no more than its changed cells: %s\n", met ? "met" : "NOT MET");
    return met;
}

// How long each function held its caller: every call's time, for its longest and its median.
class Holds {
public:
    template <typename Call>
    void Time(const char* name, Call call) {
        const double start = Seconds();
        call();
        times_[name].push_back(Seconds() - start);
    }
    void Add(const char* name, double seconds) { times_[name].push_back(seconds); }
    void Print() const {
        std::printf("  %-38s %6s %10s %10s\n", "", "calls", "longest", "median");
        for (const auto& [name, times] : times_) {
            std::printf("  %-38s %6zu %7.3f ms %7.3f ms\n", name.c_str(), times.size(),
                        *std::max_element(times.begin(), times.end()) * 1000, Median(times) * 1000);
        }
    }

private:
    std::map<std::string, std::vector<double>> times_;
};

// A session as LCD Smartie runs it (UMain.pas): InitLCD; its refresh timer every 75 ms, each
// time $Color, the custom characters that changed and every line (a clock, two $Bar bars, UTF-8
// text); a Setup Apply half way (Done, FreeLibrary, LoadLibrary, Init); FiniLCD at the end.
void HoldTimes(const char* way) {
    Holds holds;
    std::unique_ptr<SmartieHost> host;
    bool customs = false;
    const auto initLcd = [&] {
        host = std::make_unique<SmartieHost>(nullptr, 16, 8, "refresh=0");
        customs = true;
        holds.Time("SetContrast", [&] { host->Calls().SetContrast(110); });
        holds.Time("SetBrightness", [&] { host->Calls().SetBrightness(200); });
    };
    const auto load = [&] {
        initLcd();
        holds.Add("Init", host->InitSeconds());
    };
    load();
    if (!host->Ok()) {
        std::fprintf(stderr, "smartie bench: %s\n", host->InitText().c_str());
        return;
    }
    const auto bar = [](int percent, int cells) { return smartie::SmartieBar(percent, 100, cells); };
    constexpr int Refreshes = 60;
    for (int refresh = 0; refresh < Refreshes; ++refresh) {
        if (refresh == Refreshes / 2) {
            holds.Time("Done", [&] { host->Done(); });
            host.reset();
            load();
        }
        holds.Time("SetColor", [&] { host->Calls().SetColor(255, 255, uint8_t(refresh * 4)); });
        if (customs) {
            const std::array<std::array<uint8_t, 8>, 4> chars{{{12, 18, 18, 12, 0, 0, 0, 0},
                                                              {31, 31, 31, 31, 31, 31, 31, 31},
                                                              {16, 16, 16, 16, 16, 16, 31, 16},
                                                              {28, 28, 28, 28, 28, 28, 31, 28}}};
            for (uint8_t i = 1; i <= 8; ++i)
                holds.Time("CustomChar", [&] { host->CustomChar(i, i <= 4 ? chars[i - 1u] : std::array<uint8_t, 8>{}); });
            customs = false;
        }
        char clock[17];
        std::snprintf(clock, sizeof clock, "Time  12:34:%02d.%d", refresh / 10, refresh % 10);
        const std::string lines[8] = {clock, "CPU " + bar(refresh * 7 % 100, 12), "RAM " + bar(refresh * 3 % 100, 12),
                                      "K\xC3\xB6ln 21\xB0" "C", "LCD Smartie", "", "", ""};
        for (uint8_t line = 1; line <= 8; ++line) {
            const std::string text = (lines[line - 1] + std::string(16, ' ')).substr(0, 16);
            holds.Time("SetPosition", [&] { host->Calls().SetPosition(1, line); });
            holds.Time("Write", [&] { host->Calls().Write(text.c_str()); });
        }
        Sleep(75);
    }
    for (uint8_t line = 1; line <= 8; ++line) {
        host->Calls().SetPosition(1, line);
        host->Calls().Write(line == 1 ? "LCD Smartie     " : "                ");
    }
    holds.Time("SetBacklight", [&] { host->Calls().SetBacklight(false); });
    holds.Time("Done (the shutdown message finished)", [&] { host->Done(); });
    host.reset();

    std::printf("LCD Smartie plugin: how long each function held LCD Smartie's thread, %s, over a session\n"
                "of %d refreshes 75 ms apart with a Setup Apply (the driver's waits waited). SetBrightness does\n"
                "nothing: its longest is what the machine itself adds to a call (here Wine, inside qemu where\n"
                "the kernel runs no 32-bit code, on 2 shared cores)\n", way, Refreshes);
    holds.Print();
}

}  // namespace

int main(int argc, char** argv) {
    const bool bridge = argc == 2 && std::strcmp(argv[1], "--bridge") == 0;
    if (bridge) {
        SetEnvironmentVariableA("C350LCD_TRACE", "off");  // the bridge's log aside
        HoldTimes("through the bridge's DLPORTIO.DLL (no board)");
        return 0;
    }
    if (!PortWrites()) return 1;
    Standin::Get().Reset();
    Export<StandinSetAccessCostFn>(Standin::Get().Module, "Standin_SetAccessCost")(1000);
    HoldTimes("on the parallel port (1 us an access)");
    return 0;
}
