// The start-up picture as the panel shows it: the first power-up, decoded and played into the
// virtual panel, shows exactly the visible columns (3 to 100) of the picture's source image.
#include "controller/controller.hpp"
#include "host_interface/entry_points.hpp"
#include "tests/driver/driver_fixture.hpp"
#include "tests/panel/png_read.hpp"
#include "tools/panel/png_file.hpp"
#include "tools/panel/session.hpp"

namespace {

using StartupOnPanelTest = DriverTest;

TEST_F(StartupOnPanelTest, ShowsTheVisibleColumnsOfTheSourceImage) {
    std::string error;
    const std::optional<Image> source = ReadPng(C350_SOURCE_DIR "/controller/startup_picture.png", error);
    ASSERT_TRUE(source) << error;
    ASSERT_EQ(source->Width, 102);
    ASSERT_EQ(source->Height, 67);

    LCD_Init();
    std::vector<PortAccess> trace = {{AccessKind::Mark, 0, 0, 7}};  // as a host marks LCD_Init
    trace.insert(trace.end(), recorder::Accesses().begin(), recorder::Accesses().end());
    const Session session = RunSession(trace);
    EXPECT_TRUE(session.Faults.Empty());
    const Frame* shown = nullptr;
    for (const Frame& frame : session.Frames) {
        if (frame.StartupPicture) shown = &frame;
    }
    ASSERT_NE(shown, nullptr) << "no start-up picture on the panel";
    for (int y = 0; y < 67; ++y) {
        for (int x = 0; x < 98; ++x) {
            const Rgb want = source->At(x + 3, y);
            const Rgb got = shown->Pixels.At(x, y);
            ASSERT_TRUE(got == want) << "pixel " << x << "," << y << ": panel " << int(got.R) << "," << int(got.G)
                                     << "," << int(got.B) << ", image " << int(want.R) << "," << int(want.G) << ","
                                     << int(want.B);
        }
    }
}

}  // namespace
