#include "tools/panel/plain_files.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <vector>

#include "tools/panel/gif_file.hpp"

namespace plain {
namespace {

using Bytes = std::vector<uint8_t>;

void Put32(Bytes& out, uint32_t value) {  // most significant byte first, as PNG wants
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}
void Put16Little(Bytes& out, uint32_t value) {  // GIF and deflate lengths: least significant first
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

uint32_t Crc32(const uint8_t* data, std::size_t size) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

void PutChunk(Bytes& out, const char type[4], const Bytes& data) {
    Put32(out, static_cast<uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    Put32(out, Crc32(&out[start], out.size() - start));
}

std::string Save(const std::string& path, const Bytes& bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    file.close();
    return file ? std::string() : "cannot write " + path;
}

}  // namespace

std::string WritePng(const std::string& path, const Image& image) {
    // Rows with filter type 0 in front, in a zlib stream of stored (uncompressed) blocks.
    Bytes raw;
    const std::size_t rowBytes = static_cast<std::size_t>(image.Width) * 3;
    for (int y = 0; y < image.Height; ++y) {
        raw.push_back(0);
        const auto row = image.Pixels.begin() + static_cast<std::ptrdiff_t>(y * rowBytes);
        raw.insert(raw.end(), row, row + static_cast<std::ptrdiff_t>(rowBytes));
    }
    Bytes zlib = {0x78, 0x01};
    for (std::size_t at = 0; at < raw.size(); at += 0xFFFF) {  // a picture is never empty
        const std::size_t length = std::min<std::size_t>(0xFFFF, raw.size() - at);
        zlib.push_back(at + length >= raw.size() ? 1 : 0);  // the last block says so
        Put16Little(zlib, static_cast<uint32_t>(length));
        Put16Little(zlib, static_cast<uint32_t>(~length & 0xFFFF));
        zlib.insert(zlib.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
                    raw.begin() + static_cast<std::ptrdiff_t>(at + length));
    }
    uint32_t a = 1, b = 0;  // Adler-32 of the uncompressed data
    for (const uint8_t byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    Put32(zlib, b << 16 | a);

    Bytes header;
    Put32(header, static_cast<uint32_t>(image.Width));
    Put32(header, static_cast<uint32_t>(image.Height));
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, no filter choice, no interlace
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    PutChunk(png, "IHDR", header);
    PutChunk(png, "IDAT", zlib);
    PutChunk(png, "IEND", {});
    return Save(path, png);
}

std::string WriteGif(const std::string& path, std::span<const Frame> frames, int scale) {
    if (frames.empty()) return path + ": no frames to animate";
    const int width = frames[0].Pixels.Width * scale, height = frames[0].Pixels.Height * scale;
    Bytes gif = {'G', 'I', 'F', '8', '9', 'a'};
    Put16Little(gif, static_cast<uint32_t>(width));
    Put16Little(gif, static_cast<uint32_t>(height));
    gif.insert(gif.end(), {0x70, 0, 0});  // no global colour table; 8 bits of colour resolution
    // Loop forever.
    gif.insert(gif.end(), {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0});

    for (const Frame& frame : frames) {
        const Image picture = Enlarge(frame.Pixels, scale);
        const IndexedImage indexed = IndexColours(picture);
        gif.insert(gif.end(), {0x21, 0xF9, 4, 0x04});  // graphic control: keep the frame shown
        Put16Little(gif, std::min<uint32_t>(frame.DelayMs / 10, 0xFFFF));
        gif.insert(gif.end(), {0, 0});
        gif.push_back(0x2C);  // image descriptor with a local table of 256 colours
        Put16Little(gif, 0);
        Put16Little(gif, 0);
        Put16Little(gif, static_cast<uint32_t>(width));
        Put16Little(gif, static_cast<uint32_t>(height));
        gif.push_back(0x87);
        for (std::size_t i = 0; i < 256; ++i) {
            const Rgb c = i < indexed.Palette.size() ? indexed.Palette[i] : Rgb{};
            gif.insert(gif.end(), {c.R, c.G, c.B});
        }

        // LZW with every pixel its own 9-bit code: a clear code every 254 pixels keeps the
        // decoder's table from growing to 10-bit codes. Codes are packed least significant bit
        // first, in sub-blocks of at most 255 bytes.
        constexpr uint32_t Clear = 256, End = 257, ClearEvery = 254;
        Bytes codes;
        uint32_t bits = 0, count = 0;
        const auto put = [&](uint32_t code) {
            bits |= code << count;
            for (count += 9; count >= 8; count -= 8, bits >>= 8) codes.push_back(static_cast<uint8_t>(bits));
        };
        put(Clear);
        for (std::size_t i = 0; i < indexed.Indices.size(); ++i) {
            if (i > 0 && i % ClearEvery == 0) put(Clear);
            put(indexed.Indices[i]);
        }
        put(End);
        if (count > 0) codes.push_back(static_cast<uint8_t>(bits));
        gif.push_back(8);  // minimum code size
        for (std::size_t at = 0; at < codes.size(); at += 255) {
            const std::size_t length = std::min<std::size_t>(255, codes.size() - at);
            gif.push_back(static_cast<uint8_t>(length));
            gif.insert(gif.end(), codes.begin() + static_cast<std::ptrdiff_t>(at),
                       codes.begin() + static_cast<std::ptrdiff_t>(at + length));
        }
        gif.push_back(0);
    }
    gif.push_back(0x3B);
    return Save(path, gif);
}

}  // namespace plain
