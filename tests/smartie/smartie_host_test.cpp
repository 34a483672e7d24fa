// The plugin loaded and called as LCD Smartie loads and calls it (tools/smartie/smartie_host.hpp),
// behind the stand-in port library, with the panel judged by the decoder: the picture decoded
// from the wire equals a rendering of the expected text grid made here, from the font tables and
// the custom characters' rows, by code of its own. 32- and 64-bit alike.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "decoder/controller_model.hpp"
#include "decoder/link_decoder.hpp"
#include "tools/font/font3x5.hpp"
#include "tools/font/font5x7.hpp"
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

using Rows8 = std::array<uint8_t, 8>;
// A bar graph's steps, a bell and an outlined box: custom characters 1 to 3.
constexpr Rows8 HalfBar{0x1C, 0x1C, 0x1C, 0x1C, 0x1C, 0x1C, 0x1C, 0x1C};
constexpr Rows8 Bell{0x04, 0x0E, 0x0E, 0x0E, 0x1F, 0x00, 0x04, 0x00};
constexpr Rows8 Box{0x1F, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1F};

// The rendering the panel must show: `lines` as the plugin receives them (custom characters as
// the codes CustomCharIndex gave), each a colour, on `background`.
Image Expected(const Geometry& g, const std::vector<std::string>& lines, const std::vector<Rgb>& colours,
               Rgb background, const std::array<Rows8, 8>& custom) {
    Image image(98, 67, background);
    for (int row = 0; row < g.Rows && row < static_cast<int>(lines.size()); ++row) {
        for (int column = 0; column < g.Columns && column < static_cast<int>(lines[row].size()); ++column) {
            const auto code = static_cast<uint8_t>(lines[row][column]);
            const int x0 = g.Left + column * g.CellWidth, y0 = g.Top + row * g.CellHeight;
            const auto lit = [&](int width, int height, auto isLit) {
                for (int y = 0; y < height; ++y)
                    for (int x = 0; x < width; ++x)
                        if (isLit(x, y)) image.Fill(x0 + x * g.ScaleX, y0 + y * g.ScaleY, g.ScaleX, g.ScaleY, colours[row]);
            };
            const int width = g.Small ? 3 : 5, height = g.Small ? 5 : 7;
            if (code >= 1 && code <= 8) {
                lit(5, 8, [&](int x, int y) { return (custom[code - 1][y] >> (4 - x)) & 1; });
            } else if (code >= ' ' && code <= '~') {
                const uint8_t* glyph = g.Small ? SmallGlyphs[code - ' '] : Glyphs[code - ' '];
                lit(width, height, [&](int x, int y) { return (glyph[y] >> (width - 1 - x)) & 1; });
            } else {
                // A code the font lacks: its glyph box as a checkerboard.
                lit(width, height, [](int x, int y) { return (x + y) % 2 == 0; });
            }
        }
    }
    return image;
}

// What the panel shows after the accesses recorded so far.
Image Shown() {
    const std::vector<PortAccess> accesses = Standin::Get().Accesses();
    ControllerModel model;
    for (const LinkItem& item : DecodeLink(accesses, 0x378).Items) model.Feed(item);
    EXPECT_TRUE(model.Faults().Empty()) << model.Faults().Listed().front().What;
    return model.Visible();
}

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
    EXPECT_TRUE(host.AllFound());
    EXPECT_TRUE(host.Ok()) << host.InitText();
    EXPECT_EQ(host.InitText(), "c350smartie " C350_VERSION ": Motorola C350 colour LCD on port 378, 16 x 8 cells of 6 x 8 pixels");
    // Custom characters 1 to 8 as codes 1 to 8, and a space for an index there is none for.
    for (uint8_t i = 1; i <= 8; ++i) EXPECT_EQ(host.CustomIndex()[i - 1u], i);
    EXPECT_EQ(host.Calls().CustomCharIndex(9), ' ');
    EXPECT_GE(host.Calls().ReadKey(), 256);  // no key
}

// bridge= reaches the bridge's port library the way its own setting does: the environment, set
// before the first port access.
TEST_F(SmartieHostTest, TheBridgesPortGoesWhereTheBridgeLibraryReadsIt) {
    SetEnvironmentVariableA("C350LCD_BRIDGE", nullptr);
    SmartieHost host(RecordWaits, 16, 8, "bridge=COM7");
    ASSERT_TRUE(host.Ok()) << host.InitText();
    EXPECT_NE(host.InitText().find("port 378 (bridge COM7)"), std::string::npos) << host.InitText();
    char port[16] = "";
    EXPECT_EQ(GetEnvironmentVariableA("C350LCD_BRIDGE", port, sizeof port), 4u);
    EXPECT_STREQ(port, "COM7");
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
        // no glyph for (a control code, DEL, 0x90).
        std::string all;
        for (int code = ' '; code <= '~'; ++code) all += static_cast<char>(code);
        std::vector<std::string> written;
        for (std::size_t at = 0; at < all.size() && written.size() < std::size_t(c.Grid.Rows); at += std::size_t(c.Grid.Columns))
            written.push_back(all.substr(at, std::size_t(c.Grid.Columns)));
        std::string special = c.CustomChars ? "\xB0\x9E\x83 bar " : "";
        special += "\x7F\x90\x1F";
        written.back() = special + written.back().substr(0, std::size_t(c.Grid.Columns) - special.size());
        if (c.CustomChars) {
            host.CustomChar(1, HalfBar);
            host.CustomChar(2, Bell);
            host.CustomChar(3, Box);
        }
        for (std::size_t line = 0; line < written.size(); ++line) host.WriteLine(static_cast<uint8_t>(line + 1), written[line]);

        // As the plugin receives them: LCD Smartie's codes for custom characters 1 to 3 replaced.
        std::vector<std::string> received = written;
        if (c.CustomChars) received.back().replace(0, 3, "\x01\x02\x03");
        std::vector<Rgb> colours(8, c.Foreground);
        colours[1] = c.Line2;
        const std::array<Rows8, 8> custom{HalfBar, Bell, Box};
        EXPECT_TRUE(SamePicture(Shown(), Expected(c.Grid, received, colours, c.Background, custom)));
    }
}

TEST_F(SmartieHostTest, OnlyTheCellsThatChangedAreSent) {
    SmartieHost host(RecordWaits, 16, 8, "");
    ASSERT_TRUE(host.Ok()) << host.InitText();
    host.WriteLine(1, "Time    12:00:09");
    // The clock ticks: one second changes one cell, ten seconds two.
    std::size_t from = Standin::Get().Log().Count;
    host.WriteLine(1, "Time    12:00:08");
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
    sent = SentSince(from);
    EXPECT_GE(sent.Windows.size(), 1u);
    EXPECT_LE(sent.PixelBytes, 2 * 6 * 8);  // two cells at most

    // The same line again costs nothing on the wire.
    from = Standin::Get().Log().Count;
    host.WriteLine(1, "Time    12:00:10");
    EXPECT_EQ(Standin::Get().Log().Count, from);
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
        EXPECT_EQ(Standin::Get().Log().Count, 0u) << c.Parameters;
    }
    // Longer than the setup box could ever hold: refused, read no further than the limit.
    const std::string endless(5000, 'x');
    SmartieHost host(RecordWaits, 16, 8, endless.c_str());
    EXPECT_FALSE(host.Ok());
    EXPECT_EQ(host.InitText(), "c350smartie: the parameters are longer than 1024 characters");
}

TEST_F(SmartieHostTest, BacklightOffBlanksThePanelAndOnBringsThePictureBack) {
    SmartieHost host(RecordWaits, 16, 8, "fg=FFFFFF bg=0000FF");
    ASSERT_TRUE(host.Ok()) << host.InitText();
    host.WriteLine(1, "CPU 42%");
    const Image before = Shown();
    host.Calls().SetBacklight(false);
    EXPECT_TRUE(SamePicture(Shown(), Image(98, 67, Black)));
    host.WriteLine(2, "while dark");  // kept, and shown when the light comes back
    EXPECT_TRUE(SamePicture(Shown(), Image(98, 67, Black)));
    host.Calls().SetBacklight(true);
    std::vector<Rgb> colours(8, White);
    EXPECT_TRUE(SamePicture(Shown(), Expected(Grid16x8, {"CPU 42%", "while dark"}, colours, Blue, {})));
    EXPECT_FALSE(SamePicture(before, Shown()));
}

TEST_F(SmartieHostTest, ContrastGoesToThePanelsContrastCommand) {
    SmartieHost host(RecordWaits, 16, 8, "contrast=64");
    ASSERT_TRUE(host.Ok()) << host.InitText();
    const auto contrast = [] {
        ControllerModel model;
        for (const LinkItem& item : DecodeLink(Standin::Get().Accesses(), 0x378).Items) model.Feed(item);
        return model.State().Contrast;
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
    SmartieHost host(RecordWaits, 16, 8, "");
    ASSERT_TRUE(host.Ok()) << host.InitText();
    host.WriteLine(3, "after sleep");
    const Image before = Shown();
    const std::size_t from = Standin::Get().Log().Count;
    host.Calls().PowerResume();
    const Sent sent = SentSince(from);
    EXPECT_GE(sent.PixelBytes, 98 * 67);
    EXPECT_TRUE(SamePicture(Shown(), before));
    // The functions for things the panel does not have change nothing.
    const std::size_t quiet = Standin::Get().Log().Count;
    host.Calls().SetBrightness(10);
    host.Calls().SetGPO(1, true);
    host.Calls().SetFan(1, 2);
    EXPECT_EQ(Standin::Get().Log().Count, quiet);
}

}  // namespace
