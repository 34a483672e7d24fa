#include "tools/picture/picture.hpp"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "controller/startup_picture.hpp"

uint8_t PanelLevel(uint8_t channel) {
    // round(v / 17): never a tie, since 17 is odd.
    return static_cast<uint8_t>((channel + 8) / 17);
}

namespace {

uint16_t Pixel12(const uint8_t* rgb) {
    return static_cast<uint16_t>(PanelLevel(rgb[0]) << 8 | PanelLevel(rgb[1]) << 4 |
                                 PanelLevel(rgb[2]));
}

std::string SizeText(uint32_t width, uint32_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

}  // namespace

std::vector<uint8_t> PackPixels(const RgbImage& image) {
    if (image.Width % 2 != 0) {
        throw std::invalid_argument("cannot pack an image " + std::to_string(image.Width) +
                                    " pixels wide: pixels go in pairs");
    }
    const std::size_t pixels = std::size_t{image.Width} * image.Height;
    if (image.Rgb.size() != pixels * 3) {
        throw std::invalid_argument("a " + SizeText(image.Width, image.Height) + " image needs " +
                                    std::to_string(pixels * 3) + " bytes of RGB, not " +
                                    std::to_string(image.Rgb.size()));
    }
    std::vector<uint8_t> packed;
    packed.reserve(pixels / 2 * 3);
    for (std::size_t i = 0; i < pixels; i += 2) {
        const uint16_t first = Pixel12(&image.Rgb[i * 3]);
        const uint16_t second = Pixel12(&image.Rgb[i * 3 + 3]);
        packed.push_back(static_cast<uint8_t>(first >> 4));
        packed.push_back(static_cast<uint8_t>((first & 0xF) << 4 | second >> 8));
        packed.push_back(static_cast<uint8_t>(second & 0xFF));
    }
    return packed;
}

std::vector<uint8_t> PackStartupPicture(const RgbImage& image) {
    if (image.Width != StartupPictureWidth || image.Height != StartupPictureHeight) {
        throw std::invalid_argument(
            "the picture is " + SizeText(image.Width, image.Height) +
            " pixels; the start-up picture must be " +
            SizeText(StartupPictureWidth, StartupPictureHeight) +
            " (columns 0-2 and 101 are not shown by the panel, but belong to the picture)");
    }
    return PackPixels(image);
}

std::size_t CountInexactPixels(const RgbImage& image) {
    std::size_t inexact = 0;
    for (std::size_t i = 0; i + 2 < image.Rgb.size(); i += 3) {
        if (image.Rgb[i] % 17 != 0 || image.Rgb[i + 1] % 17 != 0 || image.Rgb[i + 2] % 17 != 0) {
            ++inexact;
        }
    }
    return inexact;
}

namespace {

constexpr png_uint_32 LargestSide = 4096;  // far beyond any picture this packer is meant for

struct PngErrorText {
    char Text[256];
};

[[noreturn]] void OnPngError(png_structp png, png_const_charp message) {
    auto* error = static_cast<PngErrorText*>(png_get_error_ptr(png));
    std::snprintf(error->Text, sizeof error->Text, "%s", message);
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// The libpng calls that can fail and jump back here. These two functions hold no object with a
// destructor, so that the jump skips nothing.
bool ReadHeader(png_structp png, png_infop info, std::FILE* file) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_init_io(png, file);
    png_set_user_limits(png, LargestSide, LargestSide);
    png_read_info(png, info);
    png_set_expand(png);      // palette and grey below 8 bits to 8 bits, tRNS to alpha
    png_set_scale_16(png);    // 16-bit channels to 8, rounded
    png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);  // so every row is RGBA, opaque or not
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    return true;
}

bool ReadRows(png_structp png, png_infop info, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_read_image(png, rows);
    png_read_end(png, info);
    return true;
}

struct PngReader {
    png_structp Png = nullptr;
    png_infop Info = nullptr;
    ~PngReader() { png_destroy_read_struct(&Png, Info ? &Info : nullptr, nullptr); }
};

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

RgbImage ReadPng(const std::string& path) {
    auto fail = [&path](const std::string& why) { return std::runtime_error(path + ": " + why); };
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        throw fail("cannot open the file");
    }
    PngErrorText error{};
    PngReader reader;
    reader.Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, OnPngError, OnPngWarning);
    if (reader.Png) {
        reader.Info = png_create_info_struct(reader.Png);
    }
    if (!reader.Png || !reader.Info) {
        throw fail("out of memory");
    }
    if (!ReadHeader(reader.Png, reader.Info, file.get())) {
        throw fail(error.Text);
    }
    RgbImage image;
    image.Width = png_get_image_width(reader.Png, reader.Info);
    image.Height = png_get_image_height(reader.Png, reader.Info);
    const std::size_t rowBytes = png_get_rowbytes(reader.Png, reader.Info);
    if (png_get_channels(reader.Png, reader.Info) != 4 ||
        png_get_bit_depth(reader.Png, reader.Info) != 8 ||
        rowBytes != std::size_t{image.Width} * 4) {
        throw fail("libpng did not convert this picture to 8-bit RGBA");
    }
    std::vector<uint8_t> rgba(rowBytes * image.Height);
    std::vector<png_bytep> rows(image.Height);
    for (std::size_t y = 0; y < image.Height; ++y) {
        rows[y] = &rgba[y * rowBytes];
    }
    if (!ReadRows(reader.Png, reader.Info, rows.data())) {
        throw fail(error.Text);
    }
    image.Rgb.reserve(std::size_t{image.Width} * image.Height * 3);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        if (rgba[i + 3] != 0xFF) {
            const std::size_t pixel = i / 4;
            throw fail("pixel (" + std::to_string(pixel % image.Width) + ", " +
                       std::to_string(pixel / image.Width) +
                       ") is not fully opaque, and the panel has no transparency: flatten the "
                       "picture onto a background");
        }
        image.Rgb.insert(image.Rgb.end(), &rgba[i], &rgba[i + 3]);
    }
    return image;
}

std::string FormatPictureInclude(std::span<const uint8_t> packed, std::size_t rowBytes,
                                 const std::string& sourceName) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string text = "// Generated from " + sourceName +
                       " by tools/picture (pack_picture): do not edit.\n"
                       "// To change the picture, edit the PNG and run tools/picture/regenerate.\n";
    for (std::size_t i = 0; i < packed.size(); ++i) {
        text += "0x";
        text += Hex[packed[i] >> 4];
        text += Hex[packed[i] & 0xF];
        text += (i + 1) % rowBytes == 0 || i + 1 == packed.size() ? ",\n" : ", ";
    }
    return text;
}

std::size_t PackPictureFile(const std::string& pngPath, const std::string& includePath) {
    const RgbImage image = ReadPng(pngPath);
    std::vector<uint8_t> packed;
    try {
        packed = PackStartupPicture(image);
    } catch (const std::invalid_argument& e) {
        throw std::runtime_error(pngPath + ": " + e.what());
    }
    const std::string text = FormatPictureInclude(
        packed, StartupPictureRowBytes, std::filesystem::path(pngPath).filename().string());

    const std::string temporary = includePath + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out) {
            std::filesystem::remove(temporary);
            throw std::runtime_error(temporary + ": cannot write the file");
        }
    }
    std::error_code renamed;
    std::filesystem::rename(temporary, includePath, renamed);
    if (renamed) {
        std::filesystem::remove(temporary);
        throw std::runtime_error(includePath + ": cannot replace the file: " + renamed.message());
    }
    return CountInexactPixels(image);
}
