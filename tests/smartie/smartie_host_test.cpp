// The plugin loaded and called as LCD Smartie loads and calls it (tools/smartie/smartie_host.hpp),
// behind the stand-in port library, with the panel judged by the decoder: the picture decoded
// from the wire equals a rendering of the expected text grid made here, from the font tables and
// the custom characters' rows, by code of its own. The plugin draws on a thread of its own; the
// tests wait for it (SmartieHost::Settle) before they look. 32- and 64-bit alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "decoder/controller_model.hpp"
#include "decoder/link_decoder.hpp"
#include "tools/font/font3x5.hpp"
#include "tools/font/font5x7.hpp"
#include "tools/font/font5x7_extra.hpp"
#include "tools/host/host_support.hpp"
#include "tools/smartie/smartie_host.hpp"

namespace {

using smartie::SmartieHost;

constexpr Rgb White{255, 255, 255}, Blue{0, 0, 255}, Yellow{255, 255, 0}, Red{255, 0, 0}, Black{};

// Where the cells of a grid lie on the glass and how big their glyphs are drawn, stated here
// as numbers rather than taken from the plugin.
struct Geometry {
    int Columns, Rows, Left, Top, CellWidth, CellHeight, ScaleX, ScaleY;
    bool Small;  // the 3 x 5 font
};
constexpr Geometry Grid16x8{16, 8, 1, 1, 6, 8, 1, 1, false};
constexpr Geometry Grid16x2{16, 2, 1, 17, 6, 16, 1, 2, false};
constexpr Geometry Grid20x4{20, 4, 9, 9, 4, 12, 1, 2, true};
constexpr Geometry Grid16x4{16, 4, 1, 1, 6, 16, 1, 2, false};
constexpr Geometry Grid20x2{20, 2, 9, 21, 4, 12, 1, 2, true};
constexpr Geometry Grid24x2{24, 2, 1, 21, 4, 12, 1, 2, true};

using Rows8 = std::array<uint8_t, 8>;
// A bar graph's steps, a bell and an outlined box: custom characters 1 to 3.
constexpr Rows8 HalfBar{0x1C, 0x1C, 0x1C, 0x1C, 0x1C, 0x1C, 0x1C, 0x1C};
constexpr Rows8 Bell{0x04, 0x0E, 0x0E, 0x0E, 0x1F, 0x00, 0x04, 0x00};
constexpr Rows8 Box{0x1F, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1F};

// A colour as the panel shows it: RRRGGGBB through the power-up's colour levels (eight for red
// and green, four for blue, each level L shown as L * 17).
Rgb PanelRgb(uint8_t colour) {
    constexpr uint8_t Levels8[] = {0x0, 0x2, 0x4, 0x6, 0x9, 0xB, 0xD, 0xF}, Levels4[] = {0x0, 0x4, 0xB, 0xF};
    return {static_cast<uint8_t>(Levels8[colour >> 5] * 17), static_cast<uint8_t>(Levels8[(colour >> 2) & 7] * 17),
            static_cast<uint8_t>(Levels4[colour & 3] * 17)};
}
// The backlight off: each of red, green and blue at half its level, RRRGGGBB.
uint8_t Dim(uint8_t colour) {
    return static_cast<uint8_t>((((colour >> 5) / 2) << 5) | ((((colour >> 2) & 7) / 2) << 2) | ((colour & 3) / 2));
}

// LCD Smartie's full block (its custom character 2), as the ROM's 255 must look.
constexpr Rows8 FullBlockRows{0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F};
constexpr char32_t FullBlock = U'\u2588';

// The rendering the panel must show: `lines` as characters (custom characters 1 to 8 as the
// codes CustomCharIndex gave), each line a colour, on `background`.
Image Expected(const Geometry& g, const std::vector<std::u32string>& lines, const std::vector<Rgb>& colours,
               Rgb background, const std::array<Rows8, 8>& custom) {
    Image image(98, 67, background);
    for (int row = 0; row < g.Rows && row < static_cast<int>(lines.size()); ++row) {
        for (int column = 0; column < g.Columns && column < static_cast<int>(lines[row].size()); ++column) {
            const char32_t code = lines[row][column];
            const int x0 = g.Left + column * g.CellWidth, y0 = g.Top + row * g.CellHeight;
            const auto lit = [&](int width, int height, auto isLit) {
                for (int y = 0; y < height; ++y)
                    for (int x = 0; x < width; ++x)
                        if (isLit(x, y)) image.Fill(x0 + x * g.ScaleX, y0 + y * g.ScaleY, g.ScaleX, g.ScaleY, colours[row]);
            };
            const int width = g.Small ? 3 : 5, height = g.Small ? 5 : 7;
            const uint8_t* extra = g.Small ? nullptr : ExtraGlyphOf(code);
            if ((code >= 1 && code <= 8) || code == FullBlock) {
                // Five columns of eight rows at the font's scale, in a box no larger than the
                // cell: a pixel of the box is lit where any of the character's under it is.
                const Rows8& rows = code == FullBlock ? FullBlockRows : custom[code - 1];
                const int boxWidth = std::min(5 * g.ScaleX, g.CellWidth), boxHeight = std::min(8 * g.ScaleY, g.CellHeight);
                const auto span = [](int at, int box, int size) {
                    const int first = at * size / box;
                    return std::pair{first, std::max(first + 1, ((at + 1) * size + box - 1) / box)};
                };
                for (int by = 0; by < boxHeight; ++by) {
                    for (int bx = 0; bx < boxWidth; ++bx) {
                        const auto [sy0, sy1] = span(by, boxHeight, 8);
                        const auto [sx0, sx1] = span(bx, boxWidth, 5);
                        bool on = false;
                        for (int sy = sy0; sy < sy1; ++sy)
                            for (int sx = sx0; sx < sx1; ++sx) on = on || ((rows[std::size_t(sy)] >> (4 - sx)) & 1);
                        if (on) image.Fill(x0 + bx, y0 + by, 1, 1, colours[row]);
                    }
                }
            } else if (code >= U' ' && code <= U'~') {
                const uint8_t* glyph = g.Small ? SmallGlyphs[code - U' '] : Glyphs[code - U' '];
                lit(width, height, [&](int x, int y) { return (glyph[y] >> (width - 1 - x)) & 1; });
            } else if (extra != nullptr) {
                lit(width, height, [&](int x, int y) { return (extra[y] >> (width - 1 - x)) & 1; });
            } else {
                // A code the font lacks: its glyph box as a checkerboard.
                lit(width, height, [](int x, int y) { return (x + y) % 2 == 0; });
            }
        }
    }
    return image;
}

std::vector<std::u32string> Ascii(const std::vector<std::string>& lines) {
    std::vector<std::u32string> wide;
    for (const std::string& line : lines) wide.emplace_back(line.begin(), line.end());
    return wide;
}

// The panel after the accesses recorded so far: its controller as the decoder reads the wire.
// With `powerLostAt`, the panel lost its power after that many accesses: its controller came back
// as from a reset, with its memory lost.
ControllerModel Panel(std::size_t powerLostAt = SIZE_MAX) {
    std::vector<PortAccess> accesses = Standin::Get().Accesses();
    if (powerLostAt <= accesses.size()) {
        const PortAccess low{AccessKind::Write, 0x0C, 0, 0x378}, high{AccessKind::Write, 0x0E, 0, 0x378};
        accesses.insert(accesses.begin() + static_cast<std::ptrdiff_t>(powerLostAt), {low, high});
    }
    ControllerModel model;
    for (const LinkItem& item : DecodeLink(accesses, 0x378).Items) model.Feed(item);
    EXPECT_TRUE(model.Faults().Empty()) << model.Faults().Listed().front().What;
    return model;
}
Image Shown(std::size_t powerLostAt = SIZE_MAX) { return Panel(powerLostAt).Visible(); }

::testing::AssertionResult SamePicture(const Image& shown, const Image& expected) {
    for (int y = 0; y < 67; ++y) {
        for (int x = 0; x < 98; ++x) {
            const Rgb s = shown.At(x, y), e = expected.At(x, y);
            if (!(s == e)) {
                return ::testing::AssertionFailure() << "pixel (" << x << "," << y << ") shows " << int(s.R) << "," << int(s.G)
                                                     << "," << int(s.B) << ", expected " << int(e.R) << "," << int(e.G) << ","
                                                     << int(e.B);
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// The frame windows (columns as the glass counts them, then rows) and the pixel bytes sent since
// access `from`.
struct Sent {
    std::vector<std::array<int, 4>> Windows;
    int PixelBytes = 0;
};
Sent SentSince(std::size_t from) {
    const std::vector<PortAccess> accesses = Standin::Get().Accesses();
    std::vector<LinkItem> bytes;
    for (const LinkItem& item : DecodeLink(accesses, 0x378).Items)
        if (item.IsByte() && item.Start >= from) bytes.push_back(item);
    Sent sent;
    bool pixels = false;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const bool command = bytes[i].Kind == LinkKind::Command;
        if (command) pixels = bytes[i].Value == MemoryWriteCommand;
        else if (pixels) ++sent.PixelBytes;
        if (command && bytes[i].Value == 0x15 && i + 5 < bytes.size() && bytes[i + 3].Value == 0x75) {
            sent.Windows.push_back({int(bytes[i + 1].Value) - GlassFirstColumn, int(bytes[i + 2].Value) - GlassFirstColumn,
                                    int(bytes[i + 4].Value), int(bytes[i + 5].Value)});
        }
    }
    return sent;
}

// The waits the plugin makes go to the stand-in's log, not to the clock, from its power-up on.
void RecordWaits(HMODULE plugin) { EXPECT_TRUE(RecordDriverWaits(plugin)); }

class SmartieHostTest : public ::testing::Test {
protected:
    void SetUp() override { Standin::Get().Reset(); }
    void TearDown() override { Standin::Get().Reset(); }
};

TEST_F(SmartieHostTest, LoadsFromTheDisplaysFolderWithEveryFunctionLcdSmartieLooksUp) {
    SmartieHost host(RecordWaits, 16, 8, "");
    ASSERT_TRUE(host.Loaded());
    EXPECT_TRUE(host.AllFound());  // SetColor too (LCD Smartie 5.6)
    EXPECT_TRUE(host.Ok()) << host.InitText();
    EXPECT_EQ(host.InitText(), "c350smartie " C350_VERSION ": Motorola C350 colour LCD on port 378, 16 x 8 cells of 6 x 8 pixels");
    // Custom characters 1 to 8 as codes 1 to 8, and a space for an index there is none for.
    for (uint8_t i = 1; i <= 8; ++i) EXPECT_EQ(host.CustomIndex()[i - 1u], i);
    EXPECT_EQ(host.Calls().CustomCharIndex(9), ' ');
    EXPECT_GE(host.Calls().ReadKey(), 256);  // no key
    EXPECT_TRUE(host.Settle());
}

// LCD Smartie's own custom characters (UMain.pas, InitLCD): a degree sign, the full block, and
// its bars' one and two thirds; 5 to 8 start empty.
constexpr std::array<Rows8, 8> SmartieChars{{{12, 18, 18, 12, 0, 0, 0, 0},
                                             {31, 31, 31, 31, 31, 31, 31, 31},
                                             {16, 16, 16, 16, 16, 16, 31, 16},
                                             {28, 28, 28, 28, 28, 28, 31, 28}}};

// LCD Smartie's side of a session, as its main form runs it (UMain.pas): InitLCD, the refresh
// timer's writes, a Setup Apply (FiniLCD without the message, then InitLCD) and FiniLCD at its
// exit. Its loader is SmartieHost (ULCD_DLL.pas).
class LcdSmartie {
public:
    LcdSmartie(const Geometry& grid, std::string parameters) : grid_(grid), parameters_(std::move(parameters)) {}

    SmartieHost& Host() { return *host_; }

    void InitLcd() {
        host_ = std::make_unique<SmartieHost>(RecordWaits, uint8_t(grid_.Columns), uint8_t(grid_.Rows), parameters_.c_str());
        ASSERT_TRUE(host_->Ok()) << host_->InitText();
        customsDue_ = true;  // customchar() only marks them; the next refresh sends all eight
        host_->Calls().SetContrast(ContrastSlider);
        host_->Calls().SetBrightness(200);
    }

    // One refresh (TimerRefreshTimer): the lines resolved (a $Color among them calls SetColor),
    // the custom characters that changed, then every line, padded or cut to the width in bytes.
    void Refresh(const std::vector<std::string>& lines, bool red = false) {
        if (red) host_->Calls().SetColor(255, 0, 0);
        if (customsDue_) {
            for (uint8_t i = 1; i <= 8; ++i) host_->CustomChar(i, SmartieChars[i - 1u]);
            customsDue_ = false;
        }
        for (int line = 0; line < grid_.Rows; ++line)
            host_->WriteLine(uint8_t(line + 1), Width(line < int(lines.size()) ? lines[std::size_t(line)] : ""));
    }

    void Apply() {
        host_.reset();  // Done, FreeLibrary
        InitLcd();
    }

    void FiniLcd(const std::vector<std::string>& message) {
        for (int line = 0; line < grid_.Rows; ++line)
            host_->WriteLine(uint8_t(line + 1), Width(line < int(message.size()) ? message[std::size_t(line)] : ""));
        host_->Calls().SetBacklight(false);
        host_.reset();
    }

    static constexpr uint8_t ContrastSlider = 110;

private:
    std::string Width(const std::string& line) const { return (line + std::string(40, ' ')).substr(0, std::size_t(grid_.Columns)); }

    Geometry grid_;
    std::string parameters_;
    std::unique_ptr<SmartieHost> host_;
    bool customsDue_ = false;
};

using smartie::SmartieBar;

// The cells a $Bar shows: the full block, custom characters 3 and 4 (the plugin's codes), '_'.
std::u32string BarCells(int value, int maximum, int length) {
    std::u32string cells;
    for (const char c : SmartieBar(value, maximum, length))
        cells += c == '\xFF' ? FullBlock : c == '\x83' ? U'\x03' : c == '\x84' ? U'\x04' : char32_t(c);
    return cells;
}

std::vector<Rgb> Each(Rgb colour) { return std::vector<Rgb>(8, colour); }

// LCD Smartie's own sequence at the sizes its users choose: the full block of its bars, one
// cell for each UTF-8 character, $Color, a Setup Apply, and the shutdown message left on the
// panel with the display on.
TEST_F(SmartieHostTest, LcdSmartiesOwnSessionAtItsCommonSizes) {
    const struct {
        Geometry Grid;
        int BarValue;  // where the 3 x 5 font's cells are narrower than a custom character, full cells only
    } cases[] = {{Grid16x4, 57}, {Grid16x2, 43}, {Grid16x8, 57}, {Grid20x4, 50}, {Grid20x2, 50}, {Grid24x2, 50}};
    for (const auto& c : cases) {
        const Geometry& g = c.Grid;
        SCOPED_TRACE(std::to_string(g.Columns) + " x " + std::to_string(g.Rows));
        Standin::Get().Reset();
        LcdSmartie smartie(g, "fg=FFFFFF bg=0000FF refresh=0");
        smartie.InitLcd();
        const std::string bar = "CPU" + SmartieBar(c.BarValue, 100, 10);
        // The first refresh fills every cell of line 2; the next writes fewer characters than bytes.
        smartie.Refresh({bar, "ABCDEFGHIJKLMNOPQRSTUVWX"});
        // "Grüße 25°C" with LCD Smartie's ° (176, its custom character 1), then the ROM's
        // degree sign ($Chr(223)) and three characters of two and three bytes whose continuation
        // bytes (84, 86) the loader replaces with custom-character codes.
        const std::vector<std::string> lines = {bar, "Gr\xC3\xBC\xC3\x9F" "e 25\xB0" "C", "\xC3\x84\xE2\x86\x92\xE2\x82\xAC 5\xDF" "C",
                                                "mail 3"};
        smartie.Refresh(lines, true);
        ASSERT_TRUE(smartie.Host().Settle());
        const std::vector<std::u32string> shown = {U"CPU" + BarCells(c.BarValue, 100, 10), U"Grüße 25\x01" U"C",
                                                   U"Ä→€ 5°C", U"mail 3"};
        EXPECT_TRUE(SamePicture(Shown(), Expected(g, shown, Each(Red), Blue, SmartieChars)));
        EXPECT_EQ(*Panel().State().Contrast, (std::array<uint8_t, 2>{uint8_t(LcdSmartie::ContrastSlider / 4), 0x05}));

        // Setup Apply: LCD Smartie's text again at once, with no start-up picture and its wait.
        const std::size_t applied = Standin::Get().Log().Count;
        smartie.Apply();
        smartie.Refresh(lines, true);
        ASSERT_TRUE(smartie.Host().Settle());
        EXPECT_TRUE(SamePicture(Shown(), Expected(g, shown, Each(Red), Blue, SmartieChars)));
        const std::vector<PortAccess> accesses = Standin::Get().Accesses();
        uint32_t waited = 0;
        for (std::size_t i = applied; i < accesses.size(); ++i)
            if (accesses[i].Kind == AccessKind::Wait) waited += accesses[i].Port;
        EXPECT_LT(waited, 100u) << "ms waited between the Apply and LCD Smartie's text";

        // Its exit: the shutdown message, the backlight off, Done. The message stays, dimmed as
        // an unlit text LCD's, with the display on.
        smartie.FiniLcd({"LCD Smartie", "has ended"});
        const ControllerModel panel = Panel();
        EXPECT_TRUE(panel.State().DisplayOn);
        EXPECT_TRUE(SamePicture(panel.Visible(), Expected(g, Ascii({"LCD Smartie", "has ended"}), Each(PanelRgb(Dim(0xE0))),
                                                          PanelRgb(Dim(0x03)), SmartieChars)));
    }
}

// bridge= reaches the bridge's port library the way its own setting does, the environment, for
// this plugin's session alone: it is there for the session's first port access, and the
// environment is as it was at once after; a session without it gets the user's own setting.
TEST_F(SmartieHostTest, TheBridgesPortForThisSessionAlone) {
    SetEnvironmentVariableA("C350LCD_BRIDGE", "COM3");
    static std::string seen;
    const auto look = [](void*) {
        char port[16] = "";
        seen = GetEnvironmentVariableA("C350LCD_BRIDGE", port, sizeof port) > 0 ? port : "(none)";
    };
    for (const auto& [parameters, first] : {std::pair{"bridge=COM7", "COM7"}, std::pair{"", "COM3"}}) {
        Standin::Get().Reset();
        seen.clear();
        Standin::Get().AfterWrite(0, look, nullptr);
        SmartieHost host(RecordWaits, 16, 8, parameters);
        ASSERT_TRUE(host.Ok()) << host.InitText();
        ASSERT_TRUE(host.Settle());
        EXPECT_EQ(seen, first) << parameters;
        char port[16] = "";
        EXPECT_EQ(GetEnvironmentVariableA("C350LCD_BRIDGE", port, sizeof port), 4u);
        EXPECT_STREQ(port, "COM3");
    }
    SmartieHost host(RecordWaits, 16, 8, "bridge=COM7");
    EXPECT_NE(host.InitText().find("port 378 (bridge COM7)"), std::string::npos) << host.InitText();
    SetEnvironmentVariableA("C350LCD_BRIDGE", nullptr);
}

struct LayoutCase {
    const char* What;
    Geometry Grid;
    const char* Parameters;
    Rgb Foreground, Background, Line2;
    bool CustomChars;  // only where custom characters scale by whole pixels
};

TEST_F(SmartieHostTest, ThePanelShowsTheTextAndCustomCharactersWritten) {
    const LayoutCase cases[] = {
        {"16 x 8 of 6 x 8, the defaults' grid", Grid16x8, "fg=FFFFFF bg=0000FF line2=FFFF00", White, Blue, Yellow, true},
        {"16 x 2: cells twice as tall", Grid16x2, "fg=FF0000,bg=000000;line2=FFFFFF", Red, Black, White, true},
        {"20 x 4: the 3 x 5 font in cells of 4 x 12", Grid20x4, "bg=FFFF00 fg=0000FF", Blue, Yellow, Blue, false},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.What);
        Standin::Get().Reset();
        SmartieHost host(RecordWaits, static_cast<uint8_t>(c.Grid.Columns), static_cast<uint8_t>(c.Grid.Rows), c.Parameters);
        ASSERT_TRUE(host.Ok()) << host.InitText();
        // Every printable character, LCD Smartie's custom-character codes, and codes the font has
        // no glyph for (a control code, and 0x90, a ROM code with no character here).
        std::string all;
        for (int code = ' '; code <= '~'; ++code) all += static_cast<char>(code);
        std::vector<std::string> written;
        for (std::size_t at = 0; at < all.size() && written.size() < std::size_t(c.Grid.Rows); at += std::size_t(c.Grid.Columns))
            written.push_back(all.substr(at, std::size_t(c.Grid.Columns)));
        std::string special = c.CustomChars ? "\xB0\x9E\x83 bar " : "";
        special += "\x90\x1F";
        written.back() = special + written.back().substr(0, std::size_t(c.Grid.Columns) - special.size());
        if (c.CustomChars) {
            host.CustomChar(1, HalfBar);
            host.CustomChar(2, Bell);
            host.CustomChar(3, Box);
        }
        for (std::size_t line = 0; line < written.size(); ++line) host.WriteLine(static_cast<uint8_t>(line + 1), written[line]);

        // As the plugin receives them: LCD Smartie's codes for custom characters 1 to 3 replaced.
        std::vector<std::u32string> received = Ascii(written);
        if (c.CustomChars) received.back().replace(0, 3, U"\x01\x02\x03");
        received.back()[c.CustomChars ? 8 : 0] = U'\uFFFD';
        std::vector<Rgb> colours(8, c.Foreground);
        colours[1] = c.Line2;
        const std::array<Rows8, 8> custom{HalfBar, Bell, Box};
        ASSERT_TRUE(host.Settle());
        EXPECT_TRUE(SamePicture(Shown(), Expected(c.Grid, received, colours, c.Background, custom)));
    }
}

TEST_F(SmartieHostTest, OnlyTheCellsThatChangedAreSent) {
    SmartieHost host(RecordWaits, 16, 8, "refresh=0");
    ASSERT_TRUE(host.Ok()) << host.InitText();
    host.WriteLine(1, "Time    12:00:09");
    ASSERT_TRUE(host.Settle());
    // The clock ticks: one second changes one cell, ten seconds two.
    std::size_t from = Standin::Get().Log().Count;
    host.WriteLine(1, "Time    12:00:08");
    ASSERT_TRUE(host.Settle());
    Sent sent = SentSince(from);
    ASSERT_EQ(sent.Windows.size(), 1u);
    // The last cell: columns 91 to 96, rows 1 to 8, and within it only the pixels that differ.
    EXPECT_GE(sent.Windows[0][0], 91);
    EXPECT_LE(sent.Windows[0][1], 95);
    EXPECT_GE(sent.Windows[0][2], 1);
    EXPECT_LE(sent.Windows[0][3], 8);
    const auto& w = sent.Windows[0];
    EXPECT_EQ(sent.PixelBytes, (w[1] - w[0] + 1) * (w[3] - w[2] + 1));

    from = Standin::Get().Log().Count;
    host.WriteLine(1, "Time    12:00:10");
    ASSERT_TRUE(host.Settle());
    sent = SentSince(from);
    EXPECT_GE(sent.Windows.size(), 1u);
    EXPECT_LE(sent.PixelBytes, 2 * 6 * 8);  // two cells at most

    // The same line again, and the colour LCD Smartie sets on every refresh, cost nothing.
    host.Calls().SetColor(255, 255, 255);
    ASSERT_TRUE(host.Settle());
    from = Standin::Get().Log().Count;
    host.WriteLine(1, "Time    12:00:10");
    host.Calls().SetColor(255, 255, 255);
    ASSERT_TRUE(host.Settle());
    EXPECT_EQ(Standin::Get().Log().Count, from);
}

// The drawing thread held inside the port library (a slow port, a full queue): every call
// returns meanwhile, the thread then draws only the newest picture, and Done gives up waiting
// within its bound without pulling the library from under the thread, which ends on its own.
TEST_F(SmartieHostTest, NoCallWaitsForTheWireAndOnlyTheNewestPictureIsDrawn) {
    struct Gate {
        HANDLE Entered = CreateEventW(nullptr, TRUE, FALSE, nullptr), Open = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ~Gate() { CloseHandle(Entered), CloseHandle(Open); }
    } gate;
    const auto hold = [](void* context) {
        auto* g = static_cast<Gate*>(context);
        SetEvent(g->Entered);
        WaitForSingleObject(g->Open, INFINITE);
    };
    {
        SmartieHost host(RecordWaits, 16, 8, "refresh=0");
        ASSERT_TRUE(host.Ok()) << host.InitText();
        ASSERT_TRUE(host.Settle());
        Standin::Get().AfterWrite(Standin::Get().WriteCount() + 5, hold, &gate);
        host.WriteLine(1, "first");
        ASSERT_EQ(WaitForSingleObject(gate.Entered, 10000), WAIT_OBJECT_0);
        // Every call, while the thread is held: none of them waits for it.
        for (const char* text : {"second", "third", "newest"}) host.WriteLine(2, text);
        host.CustomChar(1, Bell);
        host.Calls().SetContrast(40);
        host.Calls().SetBacklight(true);
        host.Calls().SetColor(0, 255, 0);
        host.Calls().SetBrightness(1);
        EXPECT_FALSE(host.Settle(0));
        const std::size_t from = Standin::Get().Log().Count;
        SetEvent(gate.Open);
        ASSERT_TRUE(host.Settle());
        // What was held finished, then one more picture: line 2's newest text, in green.
        const Sent sent = SentSince(from);
        EXPECT_LE(sent.Windows.size(), 3u);
        EXPECT_TRUE(SamePicture(Shown(), Expected(Grid16x8, Ascii({"first", "newest"}), Each(PanelRgb(0x1C)), PanelRgb(0x02), {})));
    }
    // Done with the thread held in the port library: it returns within its bound, and the
    // library stays loaded until the thread has ended.
    ResetEvent(gate.Entered);
    ResetEvent(gate.Open);
    {
        SmartieHost host(RecordWaits, 16, 8, "refresh=0");
        ASSERT_TRUE(host.Ok()) << host.InitText();
        ASSERT_TRUE(host.Settle());
        Standin::Get().AfterWrite(Standin::Get().WriteCount() + 5, hold, &gate);
        host.WriteLine(1, "held at the end");
        ASSERT_EQ(WaitForSingleObject(gate.Entered, 10000), WAIT_OBJECT_0);
    }  // Done and FreeLibrary, the thread still held
    EXPECT_NE(GetModuleHandleA("c350smartie.dll"), nullptr);
    SetEvent(gate.Open);
    for (int waited = 0; waited < 10000 && GetModuleHandleA("c350smartie.dll") != nullptr; waited += 10) Sleep(10);
    EXPECT_EQ(GetModuleHandleA("c350smartie.dll"), nullptr);
    // And the next session starts as usual.
    Standin::Get().Reset();
    SmartieHost host(RecordWaits, 16, 8, "refresh=0");
    ASSERT_TRUE(host.Ok()) << host.InitText();
    host.WriteLine(1, "again");
    ASSERT_TRUE(host.Settle());
    EXPECT_TRUE(SamePicture(Shown(), Expected(Grid16x8, Ascii({"again"}), Each(White), PanelRgb(0x02), {})));
}

// A panel that lost its power while LCD Smartie runs comes back by itself: the power-up and the
// whole picture are sent again every refresh= seconds.
TEST_F(SmartieHostTest, APanelThatLostPowerComesBackWithTheNextRefresh) {
    SmartieHost host(RecordWaits, 16, 8, "refresh=1");
    ASSERT_TRUE(host.Ok()) << host.InitText();
    host.WriteLine(1, "still here");
    ASSERT_TRUE(host.Settle());
    const std::size_t lost = Standin::Get().Log().Count;
    const Image expected = Expected(Grid16x8, Ascii({"still here"}), Each(White), PanelRgb(0x02), {});
    EXPECT_TRUE(SamePicture(Shown(), expected));
    EXPECT_FALSE(Panel(lost).State().DisplayOn);
    Sleep(2000);
    ASSERT_TRUE(host.Settle());
    EXPECT_GE(SentSince(lost).PixelBytes, 98 * 67);
    EXPECT_TRUE(SamePicture(Shown(lost), expected));
}

TEST_F(SmartieHostTest, BadParametersAndSizesAreRefusedWithATextAndNothingSent) {
    const struct {
        uint8_t Columns, Rows;
        const char* Parameters;
        const char* Says;
    } cases[] = {
        {16, 8, "port=37G", "port=37G: '$37G' is not a valid integer value"},
        {16, 8, "colour=FF0000", "unknown key 'colour'"},
        {16, 8, "fg=FFF", "fg=FFF: a colour is six hexadecimal digits"},
        {16, 8, "contrast=256", "the contrast is a number from 0 to 255"},
        {16, 8, "refresh=1h", "the refresh is a number of seconds from 0 (never) to 3600"},
        {16, 8, "font=8x8", "the fonts are 5x7 and 3x5"},
        {16, 8, "bridge=LPT1", "the bridge's port is COM1 to COM256, or auto"},
        {16, 8, "port", "'port' is not key=value"},
        {16, 8, "cell=12x12", "16 x 8 cells of 12 x 12 pixels need 192 x 96; the panel has 98 x 67"},
        {40, 2, "", "40 x 2 characters of the 3x5 font need 160 x 12 pixels; the panel has 98 x 67"},
        {16, 2, "font=5x7 cell=4x8", "smaller than the font's 6 x 8"},
        {20, 9, "", "at most 8 lines"},
        {0, 4, "", "has no cells"},
    };
    for (const auto& c : cases) {
        Standin::Get().Reset();
        SmartieHost host(RecordWaits, c.Columns, c.Rows, c.Parameters);
        EXPECT_FALSE(host.Ok()) << c.Parameters;
        EXPECT_NE(host.InitText().find(c.Says), std::string::npos) << host.InitText();
        EXPECT_EQ(host.InitText().rfind("c350smartie: ", 0), 0u) << host.InitText();
        host.WriteLine(1, "nothing");  // LCD Smartie writes nothing after a failed Init; the plugin ignores it too
        host.Calls().Write("nothing");
        host.Calls().SetColor(1, 2, 3);
        EXPECT_EQ(Standin::Get().Log().Count, 0u) << c.Parameters;
    }
    // Longer than the setup box could ever hold: refused, read no further than the limit.
    const std::string endless(5000, 'x');
    SmartieHost host(RecordWaits, 16, 8, endless.c_str());
    EXPECT_FALSE(host.Ok());
    EXPECT_EQ(host.InitText(), "c350smartie: the parameters are longer than 1024 characters");
}

// Backlight off: the picture at half its brightness, as an unlit text LCD's stays readable;
// on brings it back, with whatever was written meanwhile.
TEST_F(SmartieHostTest, BacklightOffDimsThePanelAndOnBringsItBack) {
    SmartieHost host(RecordWaits, 16, 8, "fg=FFFFFF bg=0000FF");
    ASSERT_TRUE(host.Ok()) << host.InitText();
    host.WriteLine(1, "CPU 42%");
    host.Calls().SetBacklight(false);
    host.WriteLine(2, "while dark");
    ASSERT_TRUE(host.Settle());
    EXPECT_TRUE(SamePicture(Shown(), Expected(Grid16x8, Ascii({"CPU 42%", "while dark"}), Each(PanelRgb(Dim(0xFF))),
                                              PanelRgb(Dim(0x03)), {})));
    host.Calls().SetBacklight(true);
    ASSERT_TRUE(host.Settle());
    EXPECT_TRUE(SamePicture(Shown(), Expected(Grid16x8, Ascii({"CPU 42%", "while dark"}), Each(White), Blue, {})));
}

// contrast= is where the panel starts; LCD Smartie's slider (SetContrast right after Init, and
// on each fade) sets it from then on.
TEST_F(SmartieHostTest, ContrastGoesToThePanelsContrastCommand) {
    SmartieHost host(RecordWaits, 16, 8, "contrast=64");
    ASSERT_TRUE(host.Ok()) << host.InitText();
    const auto contrast = [&host] {
        EXPECT_TRUE(host.Settle());
        return Panel().State().Contrast;
    };
    // LCD Smartie's 0 to 255 on the controller's six bits, with its fixed second parameter.
    ASSERT_TRUE(contrast().has_value());
    EXPECT_EQ(*contrast(), (std::array<uint8_t, 2>{0x10, 0x05}));
    for (const auto& [level, sent] : {std::pair{255, 0x3F}, std::pair{0, 0x00}, std::pair{200, 0x32}}) {
        host.Calls().SetContrast(static_cast<uint8_t>(level));
        EXPECT_EQ(*contrast(), (std::array<uint8_t, 2>{static_cast<uint8_t>(sent), 0x05})) << level;
    }
}

TEST_F(SmartieHostTest, PowerResumeRepeatsThePowerUpAndThePicture) {
    SmartieHost host(RecordWaits, 16, 8, "refresh=0");
    ASSERT_TRUE(host.Ok()) << host.InitText();
    host.WriteLine(3, "after sleep");
    ASSERT_TRUE(host.Settle());
    const Image before = Shown();
    const std::size_t from = Standin::Get().Log().Count;
    host.Calls().PowerResume();
    ASSERT_TRUE(host.Settle());
    const Sent sent = SentSince(from);
    EXPECT_GE(sent.PixelBytes, 98 * 67);
    EXPECT_TRUE(SamePicture(Shown(), before));
    // The functions for things the panel does not have change nothing.
    const std::size_t quiet = Standin::Get().Log().Count;
    host.Calls().SetBrightness(10);
    host.Calls().SetGPO(1, true);
    host.Calls().SetFan(1, 2);
    ASSERT_TRUE(host.Settle());
    EXPECT_EQ(Standin::Get().Log().Count, quiet);
}

}  // namespace
