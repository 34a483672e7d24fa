// pack_picture PICTURE.png OUTPUT.inc
// Packs the start-up picture into the controller's 12-bit pixels and writes them as C++
// initializer text, one line per picture row. tools/picture/regenerate runs it.
#include <cstdio>
#include <exception>

#include "tools/picture/picture.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: pack_picture PICTURE.png OUTPUT.inc\n");
        return 2;
    }
    try {
        const std::size_t inexact = PackPictureFile(argv[1], argv[2]);
        if (inexact != 0) {
            std::fprintf(stderr,
                         "pack_picture: warning: %zu pixels have a channel that is not a "
                         "multiple of 17; the panel shows the nearest of its 16 levels\n",
                         inexact);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pack_picture: %s\n", e.what());
        return 1;
    }
    return 0;
}
