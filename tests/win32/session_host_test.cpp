// End to end on the real DLL: a host session (the demo's scene) played through the virtual
// panel shows exactly what the host drew, through the controller's colour levels, and the
// start-up picture shows the visible columns of the packed picture.
#include <array>
#include <map>

#include "tests/win32/host_fixture.hpp"
#include "tools/demo/scene.hpp"
#include "tools/panel/session.hpp"

namespace {

// The colour levels the power-up sets, written out here: 3 bits of red and of green, 2 of
// blue, each to a 4-bit level that shows as level * 17.
constexpr uint8_t RedGreenLevels[8] = {0x0, 0x2, 0x4, 0x6, 0x9, 0xB, 0xD, 0xF};
constexpr uint8_t BlueLevels[4] = {0x0, 0x4, 0xB, 0xF};

Rgb HostColour(uint8_t pixel) {
    return {uint8_t(RedGreenLevels[pixel >> 5] * 17), uint8_t(RedGreenLevels[(pixel >> 2) & 7] * 17),
            uint8_t(BlueLevels[pixel & 3] * 17)};
}

// Pixel `x` of picture row `y`, unpacked from its pair: R1G1 B1R2 G2B2.
Rgb PicturePixel(int x, int y) {
    const uint8_t* pair = &StartupPicture[std::size_t(y * 153 + x / 2 * 3)];
    const int colour = x % 2 == 0 ? (pair[0] << 4 | pair[1] >> 4) : ((pair[1] & 0xF) << 8 | pair[2]);
    return {uint8_t((colour >> 8) * 17), uint8_t((colour >> 4 & 0xF) * 17), uint8_t((colour & 0xF) * 17)};
}

using SessionHostTest = HostTest;

TEST_F(SessionHostTest, ThePanelShowsWhatTheHostDrew) {
    auto call = [this](const char* name, std::vector<uint32_t> args) {
        Standin::Get().Record(AccessKind::Mark, OrdinalOf(name));
        driver->Call(name, std::move(args));
    };
    call("LCD_SetIOPropertys", {Arg("378"), 0, 0, 0, 0, 98, 67, 0, 0, 1, 0x80, 0, 0, 0});
    call("LCD_Init", {});
    int calls = 2;
    // The host's buffer once all of a step's rectangles have been sent, by the number of the
    // step's last call.
    std::map<int, scene::FrameBuffer> drawn;
    scene::FrameBuffer buffer{};
    for (int step = 0; step < scene::Steps; ++step) {
        for (const scene::Update& u : scene::DrawStep(step, buffer)) {
            call("LCD_SendToGfxMemory", {Arg(buffer.data()), u.X1, u.Y1, u.X2, u.Y2, u.Flag});
            ++calls;
        }
        drawn[calls] = buffer;
    }

    const Session session = RunSession(Accesses());
    EXPECT_TRUE(session.Faults.Empty()) << session.Faults.Listed().front().What;
    int compared = 0, startup = 0;
    for (const Frame& frame : session.Frames) {
        if (frame.StartupPicture) {
            ++startup;
            for (int y = 0; y < 67; ++y)
                for (int x = 0; x < 98; ++x) ASSERT_EQ(frame.Pixels.At(x, y), PicturePixel(x + 3, y)) << x << "," << y;
            continue;
        }
        const auto found = drawn.find(std::stoi(frame.Caption));
        if (found == drawn.end()) continue;
        SCOPED_TRACE(frame.Caption);
        for (int y = 0; y < 67; ++y)
            for (int x = 0; x < 98; ++x) ASSERT_EQ(frame.Pixels.At(x, y), HostColour(found->second[y * 98 + x])) << x << "," << y;
        ++compared;
    }
    EXPECT_EQ(startup, 1);
    EXPECT_GE(compared, scene::Steps) << "too few frames to judge the session";
}

}  // namespace

void PrintTo(const Rgb& c, std::ostream* out) { *out << "rgb(" << int(c.R) << "," << int(c.G) << "," << int(c.B) << ")"; }
