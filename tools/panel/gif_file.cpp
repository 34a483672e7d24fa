#include "tools/panel/gif_file.hpp"

#include <gif_lib.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace {

std::string GifError(const std::string& path, int code) { return path + ": " + GifErrorString(code); }

// The application extension that makes browsers and viewers loop the animation.
bool PutLoopForever(GifFileType* gif) {
    const GifByteType name[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    const GifByteType forever[] = {1, 0, 0};
    return EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
           EGifPutExtensionBlock(gif, sizeof name, name) == GIF_OK &&
           EGifPutExtensionBlock(gif, sizeof forever, forever) == GIF_OK &&
           EGifPutExtensionTrailer(gif) == GIF_OK;
}

bool PutFrame(GifFileType* gif, const Image& picture, uint32_t delayMs) {
    GraphicsControlBlock control{};
    control.DisposalMode = DISPOSE_DO_NOT;
    control.DelayTime = static_cast<int>(std::min<uint32_t>(delayMs / 10, 0xFFFF));
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType extension[4];
    const std::size_t length = EGifGCBToExtension(&control, extension);
    if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension) != GIF_OK) return false;

    IndexedImage indexed = IndexColours(picture);
    int size = 2;  // a GIF colour table has a power of two entries, at least two
    while (size < static_cast<int>(indexed.Palette.size())) size *= 2;
    std::vector<GifColorType> colours(static_cast<std::size_t>(size), GifColorType{0, 0, 0});
    for (std::size_t i = 0; i < indexed.Palette.size(); ++i) {
        colours[i] = {indexed.Palette[i].R, indexed.Palette[i].G, indexed.Palette[i].B};
    }
    ColorMapObject* map = GifMakeMapObject(size, colours.data());
    if (!map) return false;
    const bool described = EGifPutImageDesc(gif, 0, 0, picture.Width, picture.Height, false, map) == GIF_OK;
    GifFreeMapObject(map);  // the library keeps its own copy
    if (!described) return false;
    for (int y = 0; y < picture.Height; ++y) {
        if (EGifPutLine(gif, &indexed.Indices[static_cast<std::size_t>(y) * picture.Width], picture.Width) != GIF_OK) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string WriteGif(const std::string& path, std::span<const Frame> frames, int scale) {
    if (frames.empty()) return path + ": no frames to animate";
    int error = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    if (!gif) return GifError(path, error);
    EGifSetGifVersion(gif, true);
    const int width = frames[0].Pixels.Width * scale;
    const int height = frames[0].Pixels.Height * scale;
    bool ok = EGifPutScreenDesc(gif, width, height, 8, 0, nullptr) == GIF_OK && PutLoopForever(gif);
    for (std::size_t i = 0; ok && i < frames.size(); ++i) {
        ok = PutFrame(gif, Enlarge(frames[i].Pixels, scale), frames[i].DelayMs);
    }
    const int failure = gif->Error;
    if (EGifCloseFile(gif, &error) != GIF_OK && ok) return GifError(path, error);
    return ok ? std::string() : GifError(path, failure ? failure : E_GIF_ERR_NOT_ENOUGH_MEM);
}
