// stb_image_write's implementation is compiled here, and only here. Its header comes from a
// system include directory (see CMakeLists.txt), so that our warnings judge our code, not stb's.
#include "tools/panel/png_file.hpp"

#include <cstdint>
#include <vector>

#include "tools/panel/byte_file.hpp"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO  // bytes come back to us, and WriteByteFile reports a failed write
#include <stb_image_write.h>

std::string WritePng(const std::string& path, const Image& image) {
    std::vector<uint8_t> bytes;
    const auto append = [](void* context, void* data, int size) {
        const auto* from = static_cast<const uint8_t*>(data);
        static_cast<std::vector<uint8_t>*>(context)->insert(static_cast<std::vector<uint8_t>*>(context)->end(), from,
                                                             from + size);
    };
    if (!stbi_write_png_to_func(append, &bytes, image.Width, image.Height, 3, image.Pixels.data(), image.Width * 3)) {
        return path + ": the PNG encoder failed";
    }
    return WriteByteFile(path, bytes);
}
