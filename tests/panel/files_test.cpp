// Trace files in, PNG and GIF files out, and the command line that ties them together.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "decoder/controller_model.hpp"
#include "tests/panel/png_read.hpp"
#include "tests/test_stream.hpp"
#include "tools/panel/contact_sheet.hpp"
#include "tools/panel/drawing.hpp"
#include "tools/panel/gif_file.hpp"
#include "tools/panel/panel_tool.hpp"
#include "tools/panel/png_file.hpp"
#include "tools/panel/session.hpp"
#include "trace/trace_format.hpp"

namespace fs = std::filesystem;

namespace {

class Files : public testing::Test {
protected:
    void SetUp() override {
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() /
               ("c350panel-" + std::string(test->name()) + "-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    void WriteBytes(const std::string& name, const std::vector<uint8_t>& bytes) const {
        std::ofstream(Path(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                          static_cast<std::streamsize>(bytes.size()));
    }

    fs::path dir_;
};

// Deterministic noise, so that a failure can be run again.
class Noise {
public:
    explicit Noise(uint32_t seed) : state_(seed) {}
    uint32_t Next(uint32_t below) {
        state_ = state_ * 1664525u + 1013904223u;
        return (state_ >> 8) % below;
    }

private:
    uint32_t state_;
};

// Pixels drawn at random from `colours` different colours.
Image NoisyImage(int width, int height, uint32_t seed, uint32_t colours = 1u << 24) {
    Noise noise(seed);
    Image image(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint32_t c = noise.Next(colours) * 0x9E3779u & 0xFFFFFF;  // odd factor: still distinct
            image.Set(x, y, {static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c)});
        }
    }
    return image;
}

// A panel picture enlarged as the README says, worked out here from the panel's pixels and not
// by Enlarge: each pixel a scale x scale block whose last row and column are black from scale 3 up.
Rgb Enlarged(const Image& panel, int scale, int x, int y) {
    if (scale >= 3 && (x % scale == scale - 1 || y % scale == scale - 1)) return Rgb{0, 0, 0};
    return panel.At(x / scale, y / scale);
}

// Compares a picture read back with the panel picture it should show enlarged, placed at
// (left, top) in it. Stops at the first difference.
void ExpectEnlarged(const Image& read, int left, int top, const Image& panel, int scale) {
    ASSERT_LE(left + panel.Width * scale, read.Width);
    ASSERT_LE(top + panel.Height * scale, read.Height);
    for (int y = 0; y < panel.Height * scale; ++y) {
        for (int x = 0; x < panel.Width * scale; ++x) {
            const Rgb want = Enlarged(panel, scale, x, y), got = read.At(left + x, top + y);
            ASSERT_TRUE(got == want) << "at " << x << "," << y << ": " << int(got.R) << " " << int(got.G) << " "
                                     << int(got.B) << ", want " << int(want.R) << " " << int(want.G) << " "
                                     << int(want.B);
        }
    }
}

TEST_F(Files, PngReadsBackExactly) {
    for (const auto& [width, height] : {std::pair{1, 1}, std::pair{7, 5}, std::pair{300, 200}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        const Image image = NoisyImage(width, height, static_cast<uint32_t>(width));
        ASSERT_EQ(WritePng(Path("p.png"), image), "");
        std::string error;
        const std::optional<Image> read = ReadPng(Path("p.png"), error);
        ASSERT_TRUE(read) << error;
        EXPECT_TRUE(*read == image);
    }
    std::string error;
    WriteBytes("not.png", {1, 2, 3});
    EXPECT_FALSE(ReadPng(Path("not.png"), error));
    EXPECT_NE(error, "");
}

TEST_F(Files, WritersNameAFileTheyCannotWrite) {
    const std::string path = Path("no-such-directory/x");
    Frame frame;
    frame.Pixels = Image(2, 2);
    // With the system's reason.
    EXPECT_EQ(WritePng(path, frame.Pixels), path + ": cannot write the file: No such file or directory");
    EXPECT_EQ(WriteGif(path, std::span(&frame, 1), 1), path + ": cannot write the file: No such file or directory");
    EXPECT_EQ(WriteGif(Path("empty.gif"), {}, 1), Path("empty.gif") + ": no frames to animate");
}

// giflib's reading of a whole file, closed when done.
struct GifCloser {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};
using GifPointer = std::unique_ptr<GifFileType, GifCloser>;

GifPointer ReadGif(const std::string& path) {
    int error = 0;
    GifPointer gif(DGifOpenFileName(path.c_str(), &error));
    if (!gif) {
        ADD_FAILURE() << GifErrorString(error);
    } else if (DGifSlurp(gif.get()) != GIF_OK) {
        ADD_FAILURE() << GifErrorString(gif->Error);
        gif.reset();
    }
    return gif;
}

// A frame as giflib decoded it, in RGB through the frame's own colour table.
Image GifFrame(const GifFileType& gif, int index) {
    const SavedImage& saved = gif.SavedImages[index];
    const ColorMapObject* map = saved.ImageDesc.ColorMap;
    Image image(saved.ImageDesc.Width, saved.ImageDesc.Height);
    if (!map) {
        ADD_FAILURE() << "frame " << index << " has no colour table of its own";
        return image;
    }
    for (int y = 0; y < image.Height; ++y) {
        for (int x = 0; x < image.Width; ++x) {
            const int entry = saved.RasterBits[y * image.Width + x];
            EXPECT_LT(entry, map->ColorCount);
            const GifColorType c = map->Colors[entry];
            image.Set(x, y, {c.Red, c.Green, c.Blue});
        }
    }
    return image;
}

int DelayOf(const GifFileType& gif, int index) {
    GraphicsControlBlock control{};
    EXPECT_EQ(DGifSavedExtensionToGCB(const_cast<GifFileType*>(&gif), index, &control), GIF_OK);
    return control.DelayTime;
}

TEST_F(Files, GifKeepsEveryFrameItsDelayAndColours) {
    // Three colours; exactly 256; and 1024, more than a GIF colour table holds.
    constexpr int Size = 32;
    Frame few, full, many;
    few.Pixels = full.Pixels = many.Pixels = Image(Size, Size);
    for (int y = 0; y < Size; ++y) {
        for (int x = 0; x < Size; ++x) {
            const int i = y * Size + x;
            few.Pixels.Set(x, y, i % 3 == 0 ? Rgb{255, 0, 0} : i % 3 == 1 ? Rgb{0, 0, 0} : Rgb{17, 34, 51});
            full.Pixels.Set(x, y, {static_cast<uint8_t>(i % 256), static_cast<uint8_t>(255 - i % 256), 9});
            many.Pixels.Set(x, y, {static_cast<uint8_t>(x * 8), static_cast<uint8_t>(y * 8),
                                   static_cast<uint8_t>((x + y) * 4)});
        }
    }
    few.DelayMs = 2000;
    full.DelayMs = 500;
    many.DelayMs = 120;
    const std::vector<Frame> frames = {few, full, many};
    ASSERT_EQ(WriteGif(Path("s.gif"), frames, 2), "");

    const GifPointer gif = ReadGif(Path("s.gif"));
    ASSERT_TRUE(gif);
    EXPECT_EQ(gif->SWidth, 2 * Size);
    EXPECT_EQ(gif->SHeight, 2 * Size);
    ASSERT_EQ(gif->ImageCount, 3);
    const struct {
        int TableSize;
        int MostError;
    } expected[] = {{4, 0}, {256, 0}, {256, 16}};  // tables sized to the palette; only the third is reduced
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(DelayOf(*gif, i) * 10, static_cast<int>(frames[i].DelayMs));
        const ColorMapObject* table = gif->SavedImages[i].ImageDesc.ColorMap;
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table->ColorCount, expected[i].TableSize);
        const Image read = GifFrame(*gif, i);
        int worst = 0;
        for (int y = 0; y < 2 * Size; ++y) {
            for (int x = 0; x < 2 * Size; ++x) {
                const Rgb want = frames[i].Pixels.At(x / 2, y / 2), got = read.At(x, y);
                worst = std::max({worst, std::abs(want.R - got.R), std::abs(want.G - got.G), std::abs(want.B - got.B)});
            }
        }
        EXPECT_LE(worst, expected[i].MostError) << "largest colour error";
    }

    // Looping forever: NETSCAPE2.0 with a loop count of 0, before the first frame.
    const SavedImage& first = gif->SavedImages[0];
    bool loops = false;
    for (int i = 0; i + 1 < first.ExtensionBlockCount; ++i) {
        const ExtensionBlock& name = first.ExtensionBlocks[i];
        const ExtensionBlock& data = first.ExtensionBlocks[i + 1];
        loops |= name.Function == APPLICATION_EXT_FUNC_CODE &&
                 std::string(reinterpret_cast<const char*>(name.Bytes), name.ByteCount) == "NETSCAPE2.0" &&
                 data.Function == CONTINUE_EXT_FUNC_CODE &&
                 std::vector<uint8_t>(data.Bytes, data.Bytes + data.ByteCount) == std::vector<uint8_t>{1, 0, 0};
    }
    EXPECT_TRUE(loops);
}

TEST_F(Files, GifDecodesLargeFramesExactly) {
    // 600 x 400 at scale 1. Noise gives short strings: tens of thousands of codes, so the
    // codes widen from the least size to 12 bits and the table fills and starts again many
    // times. One colour gives ever longer strings, each code built from the one just made.
    constexpr int Width = 600, Height = 400;
    std::vector<Frame> frames(4);
    frames[0].Pixels = Image(Width, Height, {10, 20, 30});
    frames[1].Pixels = NoisyImage(Width, Height, 1, 2);  // the least code size, 2 bits
    frames[2].Pixels = NoisyImage(Width, Height, 2, 8);
    frames[3].Pixels = NoisyImage(Width, Height, 3, 256);
    ASSERT_EQ(WriteGif(Path("large.gif"), frames, 1), "");
    const GifPointer gif = ReadGif(Path("large.gif"));
    ASSERT_TRUE(gif);
    ASSERT_EQ(gif->ImageCount, static_cast<int>(frames.size()));
    for (int i = 0; i < gif->ImageCount; ++i) {
        SCOPED_TRACE(i);
        ExpectEnlarged(GifFrame(*gif, i), 0, 0, frames[i].Pixels, 1);
    }
}

TEST(ContactSheet, CellsHoldTheFramesAtTwiceTheSize) {
    // Six frames without text: two rows of four columns, and the background everywhere else.
    // The layout: an 8-pixel margin around and between the cells; a cell is the picture at x2
    // and 4 pixels under it before its (here empty) text.
    constexpr int Margin = 8, CellWidth = 98 * 2, CellHeight = 67 * 2 + 4;
    constexpr Rgb Background{48, 48, 48};
    std::vector<Frame> frames(6);
    for (std::size_t i = 0; i < frames.size(); ++i) frames[i].Pixels = NoisyImage(98, 67, static_cast<uint32_t>(40 + i));
    const Image sheet = ContactSheet(frames);
    ASSERT_EQ(sheet.Width, Margin + 4 * (CellWidth + Margin));
    ASSERT_EQ(sheet.Height, Margin + 2 * (CellHeight + Margin));
    Image expected(sheet.Width, sheet.Height, Background);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const int left = Margin + static_cast<int>(i % 4) * (CellWidth + Margin);
        const int top = Margin + static_cast<int>(i / 4) * (CellHeight + Margin);
        for (int y = 0; y < 67 * 2; ++y) {
            for (int x = 0; x < 98 * 2; ++x) expected.Set(left + x, top + y, frames[i].Pixels.At(x / 2, y / 2));
        }
    }
    EXPECT_TRUE(sheet == expected);
}

std::string RunTool(std::vector<std::string> arguments, std::string* errors = nullptr) {
    std::ostringstream out, err;
    const int status = RunPanelTool(arguments, out, err);
    if (errors) *errors = err.str();
    return std::to_string(status) + " " + out.str() + err.str();
}

TEST_F(Files, ToolWritesPicturesAndSummary) {
    // A start-up picture of noise in 64 colours (each 4-bit level 0 to 3), so that the GIF
    // holds every frame exactly, and one-byte pixels in a window.
    std::vector<uint8_t> picture(153 * 67);
    for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i * 13) & 0x33;
    TestStream stream;
    stream.Mark(7).PowerUp(picture).Mark(11).Window(0xA6, 3 + 40, 3 + 49, 30, 39);
    for (int i = 0; i < 100; ++i) stream.D({static_cast<uint8_t>(i)});
    ASSERT_EQ(WriteTraceFile(Path("s.trace"), EncodeTrace(stream.Accesses())), "");
    constexpr int Scale = 3;  // with the gap between panel pixels
    Session session = RunSession(stream.Accesses());
    session.PortFound = true;
    ASSERT_GE(session.Frames.size(), 2u);
    const std::string frames = std::to_string(session.Frames.size());
    EXPECT_EQ(RunTool({Path("s.trace"), "--out", Path("out"), "--scale", std::to_string(Scale)}),
              "0 " + Path("s.trace") + ": " + frames + " frames; writing all " + frames + " as PNG into " + Path("out") +
                  "\n" + Path("s.trace") + ": 2 calls, " + frames +
                  " frames, port 0x378 found from its writes, protocol faults: none; written to " + Path("out") + "\n");
    // The frames are written as frame-001.png, ..., and the first, the start-up picture, also
    // as startup.png; the summary lists them under those names.
    ASSERT_TRUE(session.Frames[0].StartupPicture);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < session.Frames.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "frame-%03zu.png", i + 1);
        names.push_back(name);
    }
    std::ifstream summary(Path("out/summary.txt"));
    std::vector<std::string> listed = names;
    listed[0] += " (startup.png)";
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(summary), {}), Summary(session, listed));

    std::string error;
    for (std::size_t i = 0; i < session.Frames.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const std::optional<Image> frame = ReadPng(Path("out/" + names[i]), error);
        ASSERT_TRUE(frame) << error;
        EXPECT_EQ(frame->Width, 98 * Scale);
        EXPECT_EQ(frame->Height, 67 * Scale);
        ExpectEnlarged(*frame, 0, 0, session.Frames[i].Pixels, Scale);
    }
    ASSERT_TRUE(session.Frames[0].StartupPicture);
    const std::optional<Image> startup = ReadPng(Path("out/startup.png"), error);
    ASSERT_TRUE(startup) << error;
    ExpectEnlarged(*startup, 0, 0, session.Frames[0].Pixels, Scale);

    const GifPointer gif = ReadGif(Path("out/session.gif"));
    ASSERT_TRUE(gif);
    ASSERT_EQ(gif->ImageCount, static_cast<int>(session.Frames.size()));
    for (int i = 0; i < gif->ImageCount; ++i) {
        SCOPED_TRACE("GIF frame " + std::to_string(i));
        EXPECT_EQ(DelayOf(*gif, i) * 10, static_cast<int>(session.Frames[i].DelayMs));
        ExpectEnlarged(GifFrame(*gif, i), 0, 0, session.Frames[i].Pixels, Scale);
    }
    // Compressed: far below one byte per pixel of every frame.
    const std::uintmax_t raw = session.Frames.size() * 98 * Scale * 67 * Scale;
    EXPECT_LT(fs::file_size(Path("out/session.gif")) * 4, raw);

    // The contact sheet's first row: each frame at x2 after an 8-pixel margin, 8 pixels apart.
    const std::optional<Image> sheet = ReadPng(Path("out/contact-sheet.png"), error);
    ASSERT_TRUE(sheet) << error;
    for (std::size_t i = 0; i < std::min<std::size_t>(session.Frames.size(), 4); ++i) {
        SCOPED_TRACE("contact sheet cell " + std::to_string(i));
        ExpectEnlarged(*sheet, 8 + static_cast<int>(i) * (98 * 2 + 8), 8, session.Frames[i].Pixels, 2);
    }
}

// A session recorded at another port reads as cleanly without --port as with it, and a --port
// that is not where the writes are says which one is, and calls none of it the driver's fault.
TEST_F(Files, ToolFindsThePortAndSaysWhichOneAWrongPortShouldBe) {
    TestStream stream(0x278);
    stream.Mark(7).PowerUp();
    ASSERT_EQ(WriteTraceFile(Path("s.trace"), EncodeTrace(stream.Accesses())), "");
    const std::string found = RunTool({Path("s.trace"), "--out", Path("out")});
    EXPECT_TRUE(found.starts_with("0 ")) << found;
    EXPECT_NE(found.find("port 0x278 found from its writes, protocol faults: none; written to"), std::string::npos)
        << found;
    const std::string given = RunTool({Path("s.trace"), "--out", Path("given"), "--port", "278"});
    EXPECT_NE(given.find(", protocol faults: none; written to"), std::string::npos) << given;

    const std::string wrong = RunTool({Path("s.trace"), "--port", "0x378", "--out", Path("wrong")});
    EXPECT_TRUE(wrong.starts_with("0 ")) << wrong;
    EXPECT_NE(wrong.find("protocol faults: none; the writes are at 0x278, not 0x378: --port 278 reads them; written to"),
              std::string::npos)
        << wrong;
    std::ifstream file(Path("wrong/summary.txt"));
    const std::string summary(std::istreambuf_iterator<char>(file), {});
    const std::vector<PortAccess>& all = stream.Accesses();
    const auto isWrite = [](const PortAccess& a) { return a.Kind == AccessKind::Write; };
    const std::size_t writes = static_cast<std::size_t>(std::count_if(all.begin(), all.end(), isWrite));
    const std::size_t last = static_cast<std::size_t>(std::find_if(all.rbegin(), all.rend(), isWrite).base() - all.begin()) - 1;
    EXPECT_NE(summary.find("\nwrites to other ports: the writes are at 0x278, not 0x378: --port 278 reads them\n"
                           "  port base 0x278: " + std::to_string(writes) + " writes, from access 1 to access " +
                           std::to_string(last) + "\n"),
              std::string::npos)
        << summary;
    EXPECT_TRUE(summary.ends_with("\nprotocol faults: none\n")) << summary;
}

// A trace the monitor left when its host was killed while it stored a record: the records
// before it are drawn, and the monitor's note, the unfinished recording and the cut record are
// said on the command line and in the summary.
TEST_F(Files, ToolRepeatsWhatTheRecorderSaidAndReadsPastACutRecord) {
    TestStream stream;
    stream.PowerUp().C(0x94);
    const std::vector<uint64_t> ticks(stream.Accesses().size(), 5);
    std::vector<uint8_t> bytes =
        EncodeTrace(stream.Accesses(), ticks, TraceHeader{1'000'000, 0, "no real port library: showing only"});
    bytes.resize(bytes.size() + 7, 0x55);  // seven bytes of the next record
    WriteBytes("s.trace", bytes);

    const Session session = RunSession(stream.Accesses(), 0x378, ticks, 1'000'000);
    const std::vector<std::string> notes = {
        "no real port library: showing only",
        "the recording was not finished: the host was killed or crashed (or is still running); every access "
        "recorded until then is here",
        "the last record was cut: its recorder stopped while storing it; the " +
            std::to_string(stream.Accesses().size()) + " whole records before it are read",
    };
    ASSERT_EQ(session.Calls.size(), 1u);
    ASSERT_EQ(session.Frames.size(), 1u);
    std::string said = "0 " + Path("s.trace") + ": 1 frame; writing all 1 as PNG into " + Path("out") + "\n";
    for (const std::string& note : notes) said += Path("s.trace") + ": " + note + "\n";
    EXPECT_EQ(RunTool({Path("s.trace"), "--out", Path("out")}),
              said + Path("s.trace") + ": 1 call, 1 frame, port 0x378 found from its writes, protocol faults: none; " +
                  "written to " + Path("out") + "\n");
    std::ifstream summary(Path("out/summary.txt"));
    const std::string text(std::istreambuf_iterator<char>(summary), {});
    EXPECT_TRUE(text.starts_with("trace: " + std::to_string(stream.Accesses().size()) +
                                 " accesses, port base 0x378, found from its writes\nrecording:\n  " + notes[0] + "\n  " + notes[1] +
                                 "\n  " + notes[2] + "\n\ncalls:\n"))
        << text;
}

// The --out folder: c350panel writes over a file only where it wrote that file there before and
// writes it again now, deletes nothing, and refuses a folder where a picture would be left that
// this run does not write. Each case is a folder as the run finds it.
TEST_F(Files, ToolWritesOverOnlyItsOwnFilesAndNeverDeletes) {
    TestStream stream;  // three frames: the power-up's, and two windows
    stream.Mark(7).PowerUp().Mark(11).Window(0xA6, 3, 4, 0, 0).D({0xE0, 0xE0}).Mark(11).Window(0xA6, 3, 4, 1, 1).D({0x1C, 0x1C});
    ASSERT_EQ(WriteTraceFile(Path("s.trace"), EncodeTrace(stream.Accesses())), "");
    const std::size_t frames = RunSession(stream.Accesses()).Frames.size();
    ASSERT_EQ(frames, 3u);
    const struct Case {
        const char* Name;
        std::vector<std::string> Before;  // a run of c350panel into the folder first, with these options
        std::vector<std::string> Files;   // then these files put there by someone else
        std::vector<std::string> Options;
        std::string Refusal;              // empty: the run writes
    } cases[] = {
        {"a new folder", {}, {}, {}, ""},
        {"the trace and notes beside the pictures", {}, {"notes.txt", "s.trace"}, {}, ""},
        {"its own earlier run, the same again", {""}, {}, {}, ""},
        {"a summary someone else wrote", {}, {"summary.txt"}, {},
         "holds summary.txt, which c350panel did not write there"},
        {"a picture of another program, named as a frame", {}, {"frame-099.png"}, {},
         "holds frame-099.png from an earlier run, which this run does not write again"},
        {"its own earlier run, with more frames than this one writes", {""}, {}, {"--frames", "2-3"},
         "holds frame-001.png from an earlier run, which this run does not write again"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string out = Path("out");
        fs::remove_all(out);
        fs::create_directories(out);
        if (!c.Before.empty()) ASSERT_EQ(RunTool({Path("s.trace"), "--out", out}).substr(0, 2), "0 ");
        std::map<std::string, std::string> kept;  // what was there, to be there unchanged after a refusal
        for (const std::string& name : c.Files) {
            if (name == "s.trace") fs::copy_file(Path("s.trace"), out + "/s.trace");
            else WriteBytes("out/" + name, {'x'});
        }
        for (const auto& entry : fs::directory_iterator(out)) {
            std::ifstream file(entry.path(), std::ios::binary);
            kept[entry.path().filename().string()] = std::string(std::istreambuf_iterator<char>(file), {});
        }
        std::vector<std::string> arguments{Path("s.trace"), "--out", out};
        arguments.insert(arguments.end(), c.Options.begin(), c.Options.end());
        const std::string outcome = RunTool(arguments);
        std::map<std::string, std::string> now;
        for (const auto& entry : fs::directory_iterator(out)) {
            std::ifstream file(entry.path(), std::ios::binary);
            now[entry.path().filename().string()] = std::string(std::istreambuf_iterator<char>(file), {});
        }
        if (!c.Refusal.empty()) {
            EXPECT_TRUE(outcome.starts_with("1 c350panel: " + out + " " + c.Refusal)) << outcome;
            EXPECT_EQ(now, kept) << "a refused folder is left as it was";
            continue;
        }
        EXPECT_TRUE(outcome.starts_with("0 ")) << outcome;
        for (const std::string& name : c.Files) EXPECT_EQ(now[name], kept[name]) << name << " was touched";
        for (const char* name : {"frame-001.png", "frame-002.png", "frame-003.png", "session.gif", "summary.txt"}) {
            EXPECT_TRUE(now.contains(name)) << name;
        }
    }
}

// --frames and --every choose the pictures; the count is said before the first is written, with
// how to write fewer when a session has many frames.
TEST_F(Files, ToolWritesTheChosenFramesAndSaysHowManyFirst) {
    const auto windows = [](std::size_t count) {
        TestStream stream;
        stream.Mark(7).PowerUp();
        for (std::size_t i = 0; i < count; ++i) stream.Mark(11).Window(0xA6, 3, 3, 0, 0).D({static_cast<uint8_t>(i)});
        return stream.Accesses();
    };
    ASSERT_EQ(WriteTraceFile(Path("s.trace"), EncodeTrace(windows(11))), "");
    const std::size_t frames = RunSession(windows(11)).Frames.size();
    ASSERT_EQ(frames, 12u);
    const struct {
        std::vector<std::string> Options;
        std::vector<std::size_t> Written;  // frame numbers, from 1
    } cases[] = {
        {{"--frames", "3-5"}, {3, 4, 5}},
        {{"--frames", "7"}, {7}},
        {{"--frames", "11-"}, {11, 12}},
        {{"--frames", "2-9", "--every", "3"}, {2, 5, 8}},
        {{"--every", "5"}, {1, 6, 11}},
    };
    for (const auto& c : cases) {
        fs::remove_all(Path("o"));
        std::vector<std::string> arguments{Path("s.trace"), "--out", Path("o"), "--scale", "1"};
        arguments.insert(arguments.end(), c.Options.begin(), c.Options.end());
        const std::string outcome = RunTool(arguments);
        EXPECT_TRUE(outcome.starts_with("0 " + Path("s.trace") + ": 12 frames; writing " +
                                        std::to_string(c.Written.size()) + " as PNG into " + Path("o") + "\n"))
            << outcome;
        std::set<std::string> pictures, wanted;
        for (const auto& entry : fs::directory_iterator(Path("o"))) {
            if (entry.path().filename().string().starts_with("frame-")) pictures.insert(entry.path().filename().string());
        }
        for (const std::size_t n : c.Written) {
            char name[32];
            std::snprintf(name, sizeof name, "frame-%03zu.png", n);
            wanted.insert(name);
        }
        EXPECT_EQ(pictures, wanted) << outcome;
        const GifPointer gif = ReadGif(Path("o/session.gif"));
        ASSERT_TRUE(gif);
        EXPECT_EQ(gif->ImageCount, static_cast<int>(c.Written.size()));
    }
    std::string errors;
    EXPECT_EQ(RunTool({Path("s.trace"), "--out", Path("none"), "--frames", "13-20"}, &errors).substr(0, 2), "2 ");
    EXPECT_EQ(errors, "c350panel: --frames and --every choose none of the 12 frames of this trace\n");
    EXPECT_FALSE(fs::exists(Path("none")));
    // A long session: said before the first picture, with how to write fewer.
    ASSERT_EQ(WriteTraceFile(Path("long.trace"), EncodeTrace(windows(1000))), "");
    std::ostringstream out, err;
    EXPECT_EQ(RunPanelTool(std::vector<std::string>{Path("long.trace"), "--out", Path("long"), "--scale", "1"}, out, err),
              0);
    EXPECT_TRUE(out.str().starts_with(Path("long.trace") + ": 1001 frames; writing all 1001 as PNG into " +
                                      Path("long") + " (--frames FIRST-LAST or --every N writes fewer)\n"))
        << out.str().substr(0, 300);
}

TEST_F(Files, ToolRefusesBadInput) {
    WriteBytes("junk", {'h', 'e', 'l', 'l', 'o'});
    const struct {
        std::vector<std::string> Arguments;
        std::string Outcome;
    } cases[] = {
        {{}, "2 c350panel: which trace? Give the trace file first\nusage: c350panel TRACE --out DIR"},
        {{Path("junk")}, "2 c350panel: nothing to write: give --out DIR for the pictures and the summary, or --vcd "
                         "FILE, or --bytes FILE\nusage:"},
        {{Path("junk"), "--out", ""}, "2 c350panel: --out was given an empty name: give the folder to write\n"},
        {{Path("junk"), "--vcd", ""}, "2 c350panel: --vcd was given an empty name: give the file to write\n"},
        {{Path("junk"), "--vcd", Path("v"), "--frames", "1-2"},
         "2 c350panel: --frames writes into the --out folder: give --out DIR as well\n"},
        {{Path("junk"), "--out", Path("o"), "--frames", "5-2"}, "2 c350panel: --frames wants FIRST-LAST"},
        {{Path("junk"), "--out", Path("o"), "--frames", "0-2"}, "2 c350panel: --frames wants FIRST-LAST"},
        {{Path("junk"), "--out", Path("o"), "--every", "0"}, "2 c350panel: --every wants a whole number"},
        {{dir_.string(), "--out", Path("o")},
         "1 c350panel: " + dir_.string() + " is a folder; give the trace file in it (such as " +
             (dir_ / "session.trace").string() + ")\n"},
        {{"--version"}, "0 c350panel " C350_VERSION "\n"},
        {{Path("junk"), "--out"}, "2 c350panel: --out needs a value"},
        {{Path("junk"), "--out", Path("o"), "--scale", "0"}, "2 c350panel: --scale wants a whole number"},
        {{Path("junk"), "--out", Path("o"), "--port", "37g"}, "2 c350panel: --port wants a hexadecimal"},
        {{Path("junk"), "--out", Path("o"), "extra"}, "2 c350panel: unexpected argument \"extra\""},
        {{Path("missing"), "--out", Path("o")},
         "1 c350panel: cannot open " + Path("missing") + ": No such file or directory\n"},
        {{"--help"}, "0 usage: c350panel TRACE --out DIR"},
        {{Path("junk"), "-h"}, "0 usage: c350panel TRACE --out DIR"},
        {{Path("junk"), "--out", Path("o")}, "1 c350panel: "},
    };
    for (const auto& c : cases) {
        const std::string outcome = RunTool(c.Arguments);
        EXPECT_TRUE(outcome.starts_with(c.Outcome)) << outcome;
    }
    std::string errors;
    RunTool({Path("junk"), "--out", Path("o")}, &errors);
    EXPECT_NE(errors.find("not a trace file"), std::string::npos) << errors;
    EXPECT_FALSE(fs::exists(Path("o"))) << "nothing is written for an unreadable trace";
}

}  // namespace
