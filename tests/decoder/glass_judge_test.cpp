// The decoder judges the driver with its own statement of the glass: a frame with one lit column
// shows that column where the driver really put it. Built twice (CMakeLists.txt): over the
// driver, where the glass shows the host's column in place, and over a driver whose glass starts
// one controller column early, where it must show every column one place to the left. A decoder
// that took the driver's constants would show both drivers' frames in place, and catch nothing.
#include <gtest/gtest.h>

#include <array>

#include "controller/controller.hpp"
#include "decoder/controller_model.hpp"
#include "host_interface/entry_points.hpp"
#include "platform/native/recorder.hpp"

namespace {

// How many columns to the left the driver under test misplaces the host's picture: 0 or 1.
constexpr int Misplaced = C350_COLUMNS_MISPLACED;

Image GlassAfterFrameWithLitColumn(int lit) {
    recorder::Reset();
    PicturePending = false;  // memory outside the frame stays unwritten, so shows black
    LCD_SetIOPropertys("378", 0, 0, 0, 0, GlassWidth, GlassHeight, 0, 0, 0, 0, 0, 0, 0);
    LCD_Init();
    std::array<uint8_t, GlassWidth * GlassHeight> frame{};
    for (int y = 0; y < GlassHeight; ++y) frame[static_cast<std::size_t>(y * GlassWidth + lit)] = 0xFF;
    LCD_SendToGfxMemory(frame.data(), 0, 0, GlassWidth - 1, GlassHeight - 1, 1);
    ControllerModel model;
    for (const LinkItem& item : DecodeLink(recorder::Accesses(), 0x378).Items) model.Feed(item);
    return model.Visible();
}

TEST(GlassJudge, ShowsTheHostsColumnWhereTheDriverPutIt) {
    const Rgb white{255, 255, 255};
    for (const int lit : {0, 1, 50, GlassWidth - 1}) {
        const Image glass = GlassAfterFrameWithLitColumn(lit);
        const int shownAt = lit - Misplaced;  // -1: behind the panel's frame
        for (int x = 0; x < GlassWidth; ++x) {
            for (int y : {0, GlassHeight - 1}) {
                EXPECT_EQ(glass.At(x, y) == white, x == shownAt)
                    << "host column " << lit << ": glass column " << x << ", row " << y;
            }
        }
    }
}

}  // namespace
