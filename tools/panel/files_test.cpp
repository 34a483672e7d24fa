// Trace files in, PNG and GIF files out, and the command line that ties them together.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tools/panel/controller_model.hpp"
#include "tools/panel/gif_file.hpp"
#include "tools/panel/panel_tool.hpp"
#include "tools/panel/png_file.hpp"
#include "tools/panel/session.hpp"
#include "tools/panel/test_stream.hpp"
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

TEST_F(Files, PngRoundTrips) {
    Image image(7, 5);
    for (int y = 0; y < image.Height; ++y) {
        for (int x = 0; x < image.Width; ++x) {
            image.Set(x, y,
                      {static_cast<uint8_t>(x * 37), static_cast<uint8_t>(y * 61), static_cast<uint8_t>(x * y * 7)});
        }
    }
    const Image large = Enlarge(image, 3);
    ASSERT_EQ(WritePng(Path("p.png"), large), "");
    std::string error;
    const std::optional<Image> read = ReadPng(Path("p.png"), error);
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(*read, large);

    WriteBytes("not.png", {1, 2, 3});
    EXPECT_FALSE(ReadPng(Path("not.png"), error));
    EXPECT_NE(error, "");
}

Rgb GifPixel(const SavedImage& image, const ColorMapObject* map, int x, int y) {
    const GifColorType c = map->Colors[image.RasterBits[y * image.ImageDesc.Width + x]];
    return {c.Red, c.Green, c.Blue};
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

    int error = 0;
    GifFileType* gif = DGifOpenFileName(Path("s.gif").c_str(), &error);
    ASSERT_NE(gif, nullptr) << GifErrorString(error);
    ASSERT_EQ(DGifSlurp(gif), GIF_OK) << GifErrorString(gif->Error);
    EXPECT_EQ(gif->SWidth, 2 * Size);
    ASSERT_EQ(gif->ImageCount, 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        GraphicsControlBlock control;
        ASSERT_EQ(DGifSavedExtensionToGCB(gif, i, &control), GIF_OK);
        EXPECT_EQ(control.DelayTime * 10, static_cast<int>(frames[i].DelayMs));
        const SavedImage& image = gif->SavedImages[i];
        const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
        ASSERT_NE(map, nullptr);
        int worst = 0;
        for (int y = 0; y < 2 * Size; ++y) {
            for (int x = 0; x < 2 * Size; ++x) {
                const Rgb want = frames[i].Pixels.At(x / 2, y / 2);
                const Rgb got = GifPixel(image, map, x, y);
                worst = std::max({worst, std::abs(want.R - got.R), std::abs(want.G - got.G), std::abs(want.B - got.B)});
            }
        }
        EXPECT_LE(worst, i < 2 ? 0 : 16) << "largest colour error";
    }
    DGifCloseFile(gif, &error);
}

std::string RunTool(std::vector<std::string> arguments, std::string* errors = nullptr) {
    std::ostringstream out, err;
    const int status = RunPanelTool(arguments, out, err);
    if (errors) *errors = err.str();
    return std::to_string(status) + " " + out.str() + err.str();
}

TEST_F(Files, ToolWritesPicturesAndSummary) {
    std::vector<uint8_t> picture(153 * 67);
    for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i * 13);
    TestStream stream;
    stream.Mark(7).PowerUp(picture).Mark(11).Window(0xA6, 3 + 40, 3 + 49, 30, 39);
    for (int i = 0; i < 100; ++i) stream.D({static_cast<uint8_t>(i)});
    ASSERT_EQ(WriteTraceFile(Path("s.trace"), EncodeTrace(stream.Accesses())), "");
    fs::create_directories(dir_ / "out");
    WriteBytes("out/frame-099.png", {0});  // from an earlier, longer session

    const Session session = RunSession(stream.Accesses());
    EXPECT_EQ(RunTool({Path("s.trace"), "--out", Path("out"), "--scale", "2"}),
              "0 " + Path("s.trace") + ": 2 calls, " + std::to_string(session.Frames.size()) +
                  " frames, protocol faults: none; written to " + Path("out") + "\n");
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
        const std::optional<Image> frame = ReadPng(Path("out/" + names[i]), error);
        ASSERT_TRUE(frame) << error;
        EXPECT_EQ(*frame, Enlarge(session.Frames[i].Pixels, 2));
    }
    const std::optional<Image> startup = ReadPng(Path("out/startup.png"), error);
    ASSERT_TRUE(startup) << error;
    EXPECT_EQ(*startup, Enlarge(session.Frames[0].Pixels, 2));
    EXPECT_TRUE(ReadPng(Path("out/contact-sheet.png"), error)) << error;
    EXPECT_TRUE(fs::exists(Path("out/session.gif")));
    EXPECT_FALSE(fs::exists(Path("out/frame-099.png")));
}

TEST_F(Files, ToolReadsThePortBaseItIsGiven) {
    TestStream stream(0x278);
    stream.Mark(7).PowerUp();
    ASSERT_EQ(WriteTraceFile(Path("s.trace"), EncodeTrace(stream.Accesses())), "");
    EXPECT_NE(RunTool({Path("s.trace"), "--out", Path("out"), "--port", "278"}).find("protocol faults: none"),
              std::string::npos);
    EXPECT_EQ(RunTool({Path("s.trace"), "--port", "0x378", "--out", Path("out")}).find("protocol faults: none"),
              std::string::npos);
}

TEST_F(Files, ToolRefusesBadInput) {
    WriteBytes("junk", {'h', 'e', 'l', 'l', 'o'});
    const struct {
        std::vector<std::string> Arguments;
        const char* Outcome;
    } cases[] = {
        {{}, "2 usage: c350panel TRACE --out DIR"},
        {{Path("junk")}, "2 usage:"},
        {{Path("junk"), "--out"}, "2 c350panel: --out needs a value"},
        {{Path("junk"), "--out", Path("o"), "--scale", "0"}, "2 c350panel: --scale wants a whole number"},
        {{Path("junk"), "--out", Path("o"), "--port", "37g"}, "2 c350panel: --port wants a hexadecimal"},
        {{Path("junk"), "--out", Path("o"), "extra"}, "2 c350panel: unexpected argument \"extra\""},
        {{Path("missing"), "--out", Path("o")}, "1 c350panel: cannot open"},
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
