// Our own GIF encoder, the one both builds use. It is written here because Debian has no GIF
// encoder that builds for both of our targets, the native tool and c350panel.exe: giflib has
// no MinGW package, and stb writes no GIF. The native tests read its files back with giflib.
#include "tools/panel/gif_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/panel/byte_file.hpp"
#include "tools/panel/drawing.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& out, uint32_t value) {  // GIF's numbers are little-endian
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

// LZW codes of varying width, packed least significant bit first.
class CodeStream {
public:
    void Put(uint32_t code, int width) {
        pending_ |= code << count_;
        for (count_ += width; count_ >= 8; count_ -= 8, pending_ >>= 8) bytes_.push_back(static_cast<uint8_t>(pending_));
    }
    // The codes in sub-blocks of at most 255 bytes, each after its length, then an empty one.
    void Finish(Bytes& out) {
        if (count_ > 0) bytes_.push_back(static_cast<uint8_t>(pending_));
        for (std::size_t at = 0; at < bytes_.size(); at += 255) {
            const std::size_t length = std::min<std::size_t>(255, bytes_.size() - at);
            out.push_back(static_cast<uint8_t>(length));
            out.insert(out.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(at),
                       bytes_.begin() + static_cast<std::ptrdiff_t>(at + length));
        }
        out.push_back(0);
    }

private:
    Bytes bytes_;
    uint32_t pending_ = 0;  // bits not yet in a byte (at most 7 + 12)
    int count_ = 0;
};

// The image data: LZW over the colour indices, as GIF defines it. The decoder rebuilds the
// encoder's table from the codes alone, adding one entry for every code but the first after a
// clear code. So codes widen (from minCodeSize + 1 up to 12 bits) right after the code at
// which the decoder's next entry stops fitting the current width, and when all 4096 codes are
// taken, a clear code starts a new table.
void PutImageData(Bytes& out, const std::vector<uint8_t>& indices, int minCodeSize, GifWriter::CodeTable& table) {
    constexpr uint32_t TableSize = 4096;
    constexpr int MaxWidth = 12;
    const uint32_t clear = 1u << minCodeSize, end = clear + 1;
    // The code for "the string of code c, then index i" at c << 8 | i; 0 while there is none
    // (the first string code is end + 1). Made once per animation (2 MB), and only the entries
    // a frame set are cleared again: clearing all of it for every frame cost more than coding it.
    std::vector<uint16_t>& longer = table.Longer;
    std::vector<uint32_t>& set = table.Set;
    if (longer.empty()) longer.resize(TableSize << 8);
    uint32_t next = end + 1;  // the code of the next table entry
    int width = minCodeSize + 1;
    CodeStream codes;
    const auto emit = [&](uint32_t code) {
        codes.Put(code, width);
        if (next >= 1u << width && width < MaxWidth) ++width;
    };
    const auto clearTable = [&] {
        for (const uint32_t at : set) longer[at] = 0;
        set.clear();
    };
    const auto restart = [&] {
        emit(clear);
        clearTable();
        next = end + 1;
        width = minCodeSize + 1;
    };

    out.push_back(static_cast<uint8_t>(minCodeSize));
    restart();
    uint32_t string = indices[0];
    for (std::size_t i = 1; i < indices.size(); ++i) {
        uint16_t& known = longer[string << 8 | indices[i]];
        if (known != 0) {
            string = known;
            continue;
        }
        emit(string);
        if (next == TableSize) {
            restart();
        } else {
            known = static_cast<uint16_t>(next++);
            set.push_back(string << 8 | indices[i]);
        }
        string = indices[i];
    }
    emit(string);
    emit(end);
    codes.Finish(out);
    clearTable();
}

void PutFrame(Bytes& gif, const Image& picture, uint32_t delayMs, GifWriter::CodeTable& table) {
    const IndexedImage indexed = IndexColours(picture);
    int tableBits = 1;  // a colour table has 2, 4, ... or 256 entries: the fewest that hold the palette
    while (std::size_t{1} << tableBits < indexed.Palette.size()) ++tableBits;

    // Graphic control extension: the frame stays in place ("do not dispose") for its delay,
    // counted in hundredths of a second; no transparent colour.
    gif.insert(gif.end(), {0x21, 0xF9, 4, 0x04});
    Put16(gif, std::min<uint32_t>(delayMs / 10, 0xFFFF));
    gif.insert(gif.end(), {0, 0});

    // Image descriptor for the whole screen, with a local colour table.
    gif.push_back(0x2C);
    Put16(gif, 0);
    Put16(gif, 0);
    Put16(gif, static_cast<uint32_t>(picture.Width));
    Put16(gif, static_cast<uint32_t>(picture.Height));
    gif.push_back(static_cast<uint8_t>(0x80 | (tableBits - 1)));
    for (std::size_t i = 0; i < std::size_t{1} << tableBits; ++i) {
        const Rgb c = i < indexed.Palette.size() ? indexed.Palette[i] : Rgb{};
        gif.insert(gif.end(), {c.R, c.G, c.B});
    }
    PutImageData(gif, indexed.Indices, std::max(2, tableBits), table);  // GIF's least code size is 2
}

}  // namespace

void GifWriter::Add(const Frame& frame) {
    Bytes gif;
    if (!started_) {
        errno = 0;
        file_.open(PathOf(path_), std::ios::binary);  // by its wide name on Windows
        if (!file_) error_ = errno ? errno : EIO;
        started_ = true;
        gif = {'G', 'I', 'F', '8', '9', 'a'};
        Put16(gif, static_cast<uint32_t>(frame.Pixels.Width * scale_));
        Put16(gif, static_cast<uint32_t>(frame.Pixels.Height * scale_));
        gif.insert(gif.end(), {0x70, 0, 0});  // no global colour table; 8 bits per primary
        // The application extension that makes browsers and viewers loop the animation (0 = forever).
        gif.insert(gif.end(), {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0});
    }
    PutFrame(gif, Enlarge(frame.Pixels, scale_), frame.DelayMs, table_);
    file_.write(reinterpret_cast<const char*>(gif.data()), static_cast<std::streamsize>(gif.size()));
}

std::string GifWriter::Close() {
    if (!started_) return path_ + ": no frames to animate";
    if (error_ != 0) return CannotWrite(path_, error_);
    file_.put(0x3B);  // trailer
    errno = 0;
    file_.close();
    return file_ ? std::string() : CannotWrite(path_, errno ? errno : EIO);
}

std::string WriteGif(const std::string& path, std::span<const Frame> frames, int scale) {
    GifWriter gif(path, scale);
    for (const Frame& frame : frames) gif.Add(frame);
    return gif.Close();
}
