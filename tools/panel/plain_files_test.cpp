// The plain PNG and GIF writers (the Windows tool's) read back by libpng and libgif.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/panel/plain_files.hpp"
#include "tools/panel/png_file.hpp"

namespace {

std::string TempPath(const char* name) { return ::testing::TempDir() + "c350_plain_" + name; }

// A picture with many colours and more than one 64 KiB stored block of image data.
Image Pattern(int width, int height, int seed) {
    Image image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.Set(x, y, {uint8_t(x * 5 + seed), uint8_t(y * 3), uint8_t((x ^ y) * 7)});
    return image;
}

TEST(PlainFiles, PngReadsBackExactly) {
    for (const auto& [width, height] : std::vector<std::pair<int, int>>{{1, 1}, {7, 3}, {200, 120}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        const std::string path = TempPath("picture.png");
        const Image written = Pattern(width, height, width);
        ASSERT_EQ(plain::WritePng(path, written), "");
        std::string error;
        const std::optional<Image> read = ReadPng(path, error);
        ASSERT_TRUE(read) << error;
        EXPECT_TRUE(*read == written);
        std::remove(path.c_str());
    }
}

TEST(PlainFiles, GifFramesReadBackExactly) {
    // Frames of at most 256 colours (as one-byte pixels are), so the GIF holds them exactly.
    std::vector<Frame> frames(3);
    for (int i = 0; i < 3; ++i) {
        frames[i].Pixels = Image(98, 67);
        for (int y = 0; y < 67; ++y)
            for (int x = 0; x < 98; ++x) frames[i].Pixels.Set(x, y, {uint8_t((x + i) % 16 * 17), uint8_t(y % 16 * 17), uint8_t(i * 85)});
        frames[i].DelayMs = 500 + 1500 * i;
    }
    const std::string path = TempPath("session.gif");
    ASSERT_EQ(plain::WriteGif(path, frames, 2), "");

    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    ASSERT_NE(gif, nullptr) << GifErrorString(error);
    ASSERT_EQ(DGifSlurp(gif), GIF_OK) << GifErrorString(gif->Error);
    ASSERT_EQ(gif->ImageCount, 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const SavedImage& saved = gif->SavedImages[i];
        ASSERT_EQ(saved.ImageDesc.Width, 196);
        ASSERT_EQ(saved.ImageDesc.Height, 134);
        const ColorMapObject* map = saved.ImageDesc.ColorMap;
        ASSERT_NE(map, nullptr);
        const Image expected = Enlarge(frames[i].Pixels, 2);
        for (int y = 0; y < 134; ++y) {
            for (int x = 0; x < 196; ++x) {
                const GifColorType c = map->Colors[saved.RasterBits[y * 196 + x]];
                ASSERT_TRUE((Rgb{c.Red, c.Green, c.Blue}) == expected.At(x, y)) << x << "," << y;
            }
        }
        GraphicsControlBlock control;
        ASSERT_EQ(DGifSavedExtensionToGCB(gif, i, &control), GIF_OK);
        EXPECT_EQ(control.DelayTime, int(frames[i].DelayMs / 10));
    }
    DGifCloseFile(gif, &error);
    std::remove(path.c_str());
}

}  // namespace
