#include "controller/startup_picture.hpp"

#include "controller/sequence.hpp"

constinit bool PicturePending = true;

const std::array<uint8_t, StartupPictureRowBytes * StartupPictureHeight> StartupPicture = {
#include "controller/startup_picture_data.inc"
};

namespace {

constexpr Step PictureSequence[] = {
    C(0xBC), D(0x00), D(0x01), D(0x02),  // packed 12-bit pixels, two per three bytes
    C(0x15), D(0x00), D(0x32), Wait(1),  // 51 column addresses: one pixel pair each
    C(0x75), D(0x00), D(0x4F), Wait(1),
    C(0x5C), PictureBytes(),             // one window row is one 153-byte picture row
    C(0xAF),
    Wait(StartupPicturePauseMs),
};

}  // namespace

// The picture's steps read no settings.
void ShowStartupPicture() { RunSequence(PictureSequence, PanelSettings{}); }
