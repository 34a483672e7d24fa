// The start-up picture: the packing rule, the PNG reader, and the committed data being exactly
// the committed picture packed afresh.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "controller/startup_picture.hpp"
#include "tools/picture/picture.hpp"

namespace {

// Both paths sit under C350_SOURCE_DIR, so the tests check the files in the source tree itself.
const std::string PicturePath = C350_SOURCE_DIR "/controller/startup_picture.png";
const std::string IncludePath = C350_SOURCE_DIR "/controller/startup_picture_data.inc";

// One pixel, used only to build test images.
struct Rgb {
    uint8_t R, G, B;
};

// Interleaves the pixels into R, G, B bytes in the given order; the pixel count is not checked
// against width × height.
RgbImage Image(uint32_t width, uint32_t height, const std::vector<Rgb>& pixels) {
    RgbImage image{width, height, {}};
    for (const Rgb& p : pixels) {
        image.Rgb.insert(image.Rgb.end(), {p.R, p.G, p.B});
    }
    return image;
}

RgbImage Blank(uint32_t width, uint32_t height) {
    // Widening to size_t before multiplying keeps width × height × 3 from wrapping in 32 bits;
    // every byte is zero, so every pixel is black.
    return RgbImage{width, height, std::vector<uint8_t>(std::size_t{width} * height * 3)};
}

// Reads the whole file as bytes; a file that cannot be opened yields an empty string, so a
// comparison against it fails instead of throwing.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A file name of this test's own, removed again at the end of the test.
class TempFile {
public:
    // The name joins the current test's name, the process id and the suffix under gtest's TempDir,
    // so two processes running the same test get separate files.
    explicit TempFile(const std::string& suffix) {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(test->name()) + "_" + std::to_string(getpid()) + suffix;
        std::replace(name.begin(), name.end(), '/', '_');  // parameterised tests: "Name/0"
        path_ = ::testing::TempDir() + "c350_picture_" + name;
    }
    // The error_code overloads keep a file that was never created from throwing in the destructor;
    // a sibling with ".new" appended is removed too.
    ~TempFile() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
        std::filesystem::remove(path_ + ".new", ignored);
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// Writes a PNG with libpng's simplified writer: `format` is one of PNG_FORMAT_GRAY, _RGB, _RGBA,
// _RGB_COLORMAP, with `colormap` (RGB) for the last.
void WritePng(const std::string& path, uint32_t width, uint32_t height, png_uint_32 format,
              const std::vector<uint8_t>& pixels, const std::vector<uint8_t>& colormap = {}) {
    // Zero-initialised, because the simplified API needs its opaque pointer and flags cleared
    // before a write.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = format;
    // Three bytes per colormap entry, and zero entries when no colormap is given.
    image.colormap_entries = static_cast<png_uint_32>(colormap.size() / 3);
    // The pixel buffer must match the size libpng computes from format, width and height; an
    // ASSERT here returns from WritePng before anything is written.
    ASSERT_EQ(pixels.size(), PNG_IMAGE_SIZE(image));
    // A row stride of 0 lets libpng derive it from the width; on failure image.message holds
    // libpng's reason.
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0,
                                        colormap.empty() ? nullptr : colormap.data()))
        << image.message;
}

// --- The committed picture ------------------------------------------------------------------

TEST(StartupPicture, CompiledBytesAreTheCommittedPicturePacked) {
    // Packs the committed PNG afresh and compares it byte for byte with the compiled
    // StartupPicture. The first differing offset splits by StartupPictureRowBytes into row and
    // byte; with 153-byte rows, offset 400 reads as row 2, byte 94.
    const std::vector<uint8_t> packed = PackStartupPicture(ReadPng(PicturePath));
    ASSERT_EQ(packed.size(), StartupPicture.size());
    const auto [ours, theirs] = std::mismatch(packed.begin(), packed.end(), StartupPicture.begin());
    if (ours != packed.end()) {
        const auto at = static_cast<std::size_t>(ours - packed.begin());
        ADD_FAILURE() << "the compiled picture differs from the PNG packed afresh at row "
                      << at / StartupPictureRowBytes << ", byte " << at % StartupPictureRowBytes
                      << ": run tools/picture/regenerate";
    }
}

// The packer's output for the committed PNG, written to a temporary file, must equal the committed
// include exactly; the 0 it returns is its count of inexact pixels.
TEST(StartupPicture, CommittedIncludeIsWhatThePackerWrites) {
    const TempFile output(".inc");
    EXPECT_EQ(PackPictureFile(PicturePath, output.Path()), 0u);
    const std::string written = ReadText(output.Path());
    const std::string committed = ReadText(IncludePath);
    if (written != committed) {
        // The four-iterator mismatch also stops at the end of the shorter text, so a truncated
        // file reports the line where it ends.
        const auto differs = std::mismatch(written.begin(), written.end(), committed.begin(),
                                           committed.end()).first;
        ADD_FAILURE() << "controller/startup_picture_data.inc differs from what the packer "
                         "writes, at line "
                      << 1 + std::count(written.begin(), differs, '\n')
                      << ": run tools/picture/regenerate";
    }
}

// The 16 panel levels are 0, 17, …, 255, so a channel that is a multiple of 17 is shown exactly
// and any other needs rounding.
TEST(StartupPicture, EveryColourIsExactOnThePanel) {
    const RgbImage picture = ReadPng(PicturePath);
    EXPECT_EQ(picture.Width, StartupPictureWidth);
    EXPECT_EQ(picture.Height, StartupPictureHeight);
    EXPECT_EQ(CountInexactPixels(picture), 0u) << "use channel values that are multiples of 17";
}

// --- The packing rule -----------------------------------------------------------------------

struct LevelCase {
    int Channel;
    int Level;
};

void PrintTo(const LevelCase& c, std::ostream* out) { *out << c.Channel << " -> " << c.Level; }

class PanelLevelTest : public ::testing::TestWithParam<LevelCase> {};

// Expects the nearest level of channel / 17: 8 (0.47) rounds to 0 and 9 (0.53) to 1, 127 to 7 and
// 128 to 8, 246 to 14 and 247 to 15.
TEST_P(PanelLevelTest, IsTheNearestLevel) {
    EXPECT_EQ(PanelLevel(static_cast<uint8_t>(GetParam().Channel)), GetParam().Level);
}

INSTANTIATE_TEST_SUITE_P(Rounding, PanelLevelTest,
                         ::testing::Values(LevelCase{0x00, 0}, LevelCase{8, 0}, LevelCase{9, 1},
                                           LevelCase{25, 1}, LevelCase{26, 2}, LevelCase{127, 7},
                                           LevelCase{128, 8}, LevelCase{246, 14},
                                           LevelCase{247, 15}, LevelCase{0xFF, 15}),
                         [](const auto& info) {
                             // Test names such as Channel9 come from the channel value, which is
                             // unique among the cases.
                             return "Channel" + std::to_string(info.param.Channel);
                         });

// Each of the 16 multiples of 17 gives its own level with no rounding.
TEST(PanelLevel, MultiplesOf17AreExact) {
    for (int level = 0; level < 16; ++level) {
        EXPECT_EQ(PanelLevel(static_cast<uint8_t>(level * 17)), level) << level * 17;
    }
}

// Two adjacent pixels and the three bytes they must pack into.
struct PairCase {
    const char* Name;
    Rgb First, Second;
    uint8_t Bytes[3];
};

void PrintTo(const PairCase& c, std::ostream* out) { *out << c.Name; }

class PackPairTest : public ::testing::TestWithParam<PairCase> {};

TEST_P(PackPairTest, GoesIntoThreeBytes) {
    const PairCase& c = GetParam();
    const std::vector<uint8_t> expected(std::begin(c.Bytes), std::end(c.Bytes));
    // The six nibbles are R, G, B of the first pixel, then of the second, high nibble first. The
    // Rounded pair becomes levels 0, 1, 15 and 2, 14, 15, so it packs to 01 F2 EF.
    EXPECT_EQ(PackPixels(Image(2, 1, {c.First, c.Second})), expected);
}

// Each component alone shows where its nibble goes; the mixed pairs show the order of all six.
INSTANTIATE_TEST_SUITE_P(
    Nibbles, PackPairTest,
    ::testing::Values(
        PairCase{"FirstRed", {0xFF, 0, 0}, {0, 0, 0}, {0xF0, 0x00, 0x00}},
        PairCase{"FirstGreen", {0, 0xFF, 0}, {0, 0, 0}, {0x0F, 0x00, 0x00}},
        PairCase{"FirstBlue", {0, 0, 0xFF}, {0, 0, 0}, {0x00, 0xF0, 0x00}},
        PairCase{"SecondRed", {0, 0, 0}, {0xFF, 0, 0}, {0x00, 0x0F, 0x00}},
        PairCase{"SecondGreen", {0, 0, 0}, {0, 0xFF, 0}, {0x00, 0x00, 0xF0}},
        PairCase{"SecondBlue", {0, 0, 0}, {0, 0, 0xFF}, {0x00, 0x00, 0x0F}},
        PairCase{"AllDifferent", {0x11, 0x22, 0x33}, {0x44, 0x55, 0x66}, {0x12, 0x34, 0x56}},
        PairCase{"Reversed", {0xFF, 0xEE, 0xDD}, {0xCC, 0xBB, 0xAA}, {0xFE, 0xDC, 0xBA}},
        PairCase{"Rounded", {0x08, 0x09, 0xFE}, {0x1A, 0xF6, 0xF7}, {0x01, 0xF2, 0xEF}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(PackPixels, PairsLeftToRightAndRowsTopToBottom) {
    // Consecutive nibbles 1, 2, 3, ... so the packed bytes read 12 34 56 ...
    const RgbImage image = Image(4, 2,
                                 {{0x11, 0x22, 0x33}, {0x44, 0x55, 0x66}, {0x77, 0x88, 0x99},
                                  {0xAA, 0xBB, 0xCC},  // first row
                                  {0xDD, 0xEE, 0xFF}, {0x00, 0x11, 0x22}, {0x33, 0x44, 0x55},
                                  {0x66, 0x77, 0x88}});
    // Two rows of four pixels give 12 bytes, six per row; the second row's nibbles go on D, E, F,
    // 0, 1, 2, so the row order shows too.
    const std::vector<uint8_t> expected = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC,
                                           0xDE, 0xF0, 0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(PackPixels(image), expected);
}

TEST(PackPixels, RejectsAnOddWidthAndMissingPixels) {
    // A width of 3 leaves one pixel in each row without a partner.
    EXPECT_THROW(PackPixels(Blank(3, 2)), std::invalid_argument);
    RgbImage shortImage = Blank(4, 2);
    // Removing one channel byte leaves 23 of the 24 bytes a 4x2 image needs.
    shortImage.Rgb.pop_back();
    EXPECT_THROW(PackPixels(shortImage), std::invalid_argument);
}

TEST(PackStartupPicture, PacksRowsOf153Bytes) {
    // 102 pixels make 51 pairs of three bytes, 153 per row, for 67 rows.
    EXPECT_EQ(PackStartupPicture(Blank(102, 67)).size(), 67u * 153u);
}

struct SizeCase {
    uint32_t Width, Height;
};

void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.Width << "x" << c.Height; }

class WrongSizeTest : public ::testing::TestWithParam<SizeCase> {};

// The invalid_argument message must name both the given size and the required 102x67.
TEST_P(WrongSizeTest, IsRejectedNamingBothSizes) {
    const SizeCase c = GetParam();
    try {
        PackStartupPicture(Blank(c.Width, c.Height));
        ADD_FAILURE() << "a " << c.Width << "x" << c.Height << " picture was packed";
    } catch (const std::invalid_argument& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find(std::to_string(c.Width) + "x" + std::to_string(c.Height)),
                  std::string::npos)
            << what;
        EXPECT_NE(what.find("102x67"), std::string::npos) << what;
    }
}

// Widths off by two or four, heights off by one, the transposed size and 0x0 are all refused.
INSTANTIATE_TEST_SUITE_P(Sizes, WrongSizeTest,
                         ::testing::Values(SizeCase{98, 67}, SizeCase{100, 67}, SizeCase{104, 67},
                                           SizeCase{102, 66}, SizeCase{102, 68},
                                           SizeCase{67, 102}, SizeCase{0, 0}),
                         [](const auto& info) {
                             // Names like 98x67; 0x0 is a valid name too.
                             return std::to_string(info.param.Width) + "x" +
                                    std::to_string(info.param.Height);
                         });

// --- Reading PNG files ----------------------------------------------------------------------

TEST(ReadPng, ConvertsEveryColourTypeToRgb) {
    // One file is rewritten for each colour type, and every read must give the same two RGB
    // pixels, 00 11 22 and FF 88 44.
    const TempFile file(".png");
    const std::vector<uint8_t> rgb = {0x00, 0x11, 0x22, 0xFF, 0x88, 0x44};

    WritePng(file.Path(), 2, 1, PNG_FORMAT_RGB, rgb);
    EXPECT_EQ(ReadPng(file.Path()).Rgb, rgb) << "RGB";

    // Fully opaque alpha is accepted and dropped.
    WritePng(file.Path(), 2, 1, PNG_FORMAT_RGBA, {0x00, 0x11, 0x22, 0xFF, 0xFF, 0x88, 0x44, 0xFF});
    EXPECT_EQ(ReadPng(file.Path()).Rgb, rgb) << "RGBA, opaque";

    // Indices 1 then 0 point into a colormap whose entry 1 is 00 11 22, so the expected output
    // shows the indices are looked up, not copied.
    WritePng(file.Path(), 2, 1, PNG_FORMAT_RGB_COLORMAP, {1, 0},
             {0xFF, 0x88, 0x44, 0x00, 0x11, 0x22});
    EXPECT_EQ(ReadPng(file.Path()).Rgb, rgb) << "palette";

    // Grey is copied into all three channels.
    WritePng(file.Path(), 2, 1, PNG_FORMAT_GRAY, {0x33, 0xCC});
    EXPECT_EQ(ReadPng(file.Path()).Rgb, (std::vector<uint8_t>{0x33, 0x33, 0x33, 0xCC, 0xCC, 0xCC}))
        << "grey";
}

TEST(ReadPng, RejectsTransparentPixelsNamingTheFirst) {
    const TempFile file(".png");
    // Only the fourth pixel, at column 1, row 1, is translucent, with alpha 0x80.
    WritePng(file.Path(), 2, 2, PNG_FORMAT_RGBA,
             {0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0x80});
    try {
        ReadPng(file.Path());
        ADD_FAILURE() << "a translucent pixel was accepted";
    } catch (const std::runtime_error& e) {
        // The runtime_error must name the non-opaque pixel by its position.
        EXPECT_NE(std::string(e.what()).find("pixel (1, 1)"), std::string::npos) << e.what();
    }
}

// Text that is not a PNG and a file that doesn't exist both raise runtime_error.
TEST(ReadPng, RejectsWhatIsNotAPng) {
    const TempFile file(".png");
    std::ofstream(file.Path()) << "not a picture\n";
    EXPECT_THROW(ReadPng(file.Path()), std::runtime_error);
    EXPECT_THROW(ReadPng(file.Path() + ".missing"), std::runtime_error);
}

// The file-level packer reports the wrong size as a runtime_error, not PackStartupPicture's
// invalid_argument, naming the PNG path and both sizes.
TEST(PackPictureFile, RejectsAWrongSizeAndLeavesTheOutputAlone) {
    const TempFile picture(".png");
    const TempFile output(".inc");
    WritePng(picture.Path(), 100, 67, PNG_FORMAT_RGB, std::vector<uint8_t>(100 * 67 * 3));
    // Existing output must survive a failed pack unchanged.
    std::ofstream(output.Path()) << "previous\n";
    try {
        PackPictureFile(picture.Path(), output.Path());
        ADD_FAILURE() << "a 100x67 picture was packed";
    } catch (const std::runtime_error& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find(picture.Path()), std::string::npos) << what;
        EXPECT_NE(what.find("100x67"), std::string::npos) << what;
        EXPECT_NE(what.find("102x67"), std::string::npos) << what;
    }
    EXPECT_EQ(ReadText(output.Path()), "previous\n");
}

TEST(PackPictureFile, CountsInexactPixels) {
    const TempFile picture(".png");
    const TempFile output(".inc");
    // 0x22 is 2 × 17, so this base picture is exact throughout.
    std::vector<uint8_t> rgb(102 * 67 * 3, 0x22);
    rgb[5] = 0x23;    // second pixel's blue
    rgb[300] = 0x10;  // pixel 100's red
    WritePng(picture.Path(), 102, 67, PNG_FORMAT_RGB, rgb);
    // 0x23 and 0x10 are not multiples of 17, and they sit in different pixels, so the count is 2.
    EXPECT_EQ(PackPictureFile(picture.Path(), output.Path()), 2u);
}

}  // namespace
