// LCD_SendToGfxMemory: the window, the pixels in buffer order, empty and clipped rectangles,
// and the snapshot taken at entry.
#include <array>
#include <numeric>

#include "controller/controller.hpp"
#include "host_interface/driver_settings.hpp"
#include "host_interface/entry_points.hpp"
#include "tests/driver/driver_fixture.hpp"
#include "tests/expected_sequences.hpp"

namespace {

// Each test starts from DriverTest's fresh driver with a full buffer of patterned bytes, so a
// pixel that is sent can be told by its value.
class FrameWindowTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        // Every pixel distinct enough to tell where it came from.
        for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = uint8_t(i * 7 + i / 256);
    }
    // The stride defaults to 98, the panel width DriverTest sets, and gives the distance between
    // buffer rows.
    std::vector<std::string> Pixels(int x1, int y1, int x2, int y2, int stride = 98) {
        return expected::Pixels(buffer, x1, y1, x2, y2, stride);
    }
    std::array<uint8_t, FrameBufferSize> buffer{};
};

TEST_F(FrameWindowTest, FullFrameInBufferOrder) {
    // Columns 0 to 97 go out shifted by three, as 0x03 to 0x64, and rows 0 to 66 go out as 0x00 to
    // 0x42. Flag 1 selects mode A6.
    LCD_SendToGfxMemory(buffer.data(), 0, 0, 97, 66, 1);
    std::vector<std::string> expected = expected::FrameWindow("C A6", 0x03, 0x64, 0x00, 0x42);
    for (const uint8_t pixel : buffer) expected.push_back(expected::Data(pixel));
    EXPECT_EQ(Sent(), expected);
}

TEST_F(FrameWindowTest, SinglePixelWithTheFlagClear) {
    // With the flag's low byte clear the mode is A7. Column 10 becomes 0x0D, and the one pixel
    // sent is buffer[5 * 98 + 10], that is buffer[500].
    LCD_SendToGfxMemory(buffer.data(), 10, 5, 10, 5, 0x100);  // only the flag's low byte counts
    EXPECT_EQ(Sent(), expected::Join(expected::FrameWindow("C A7", 0x0D, 0x0D, 0x05, 0x05), {expected::Data(buffer[5 * 98 + 10])}));
}

TEST_F(FrameWindowTest, RowStrideFollowsThePanelWidth) {
    // Rows are read PanelWidth bytes apart, so at width 50 pixel (3, 2) is buffer[2 * 50 + 3],
    // that is buffer[103].
    Panel.PanelWidth = 50;
    LCD_SendToGfxMemory(buffer.data(), 3, 2, 3, 2, 1);
    EXPECT_EQ(Sent(), expected::Join(expected::FrameWindow("C A6", 0x06, 0x06, 0x02, 0x02), {expected::Data(buffer[103])}));
    recorder::Reset();
    LCD_SendToGfxMemory(buffer.data(), 95, 60, 97, 66, 1);  // beyond the stride, inside the buffer
    EXPECT_EQ(Sent(), expected::Join(expected::FrameWindow("C A6", 98, 100, 60, 66), Pixels(95, 60, 97, 66, 50)));
}

// A rectangle whose end comes before its start still sends its window, but no pixel. 0x10005 keeps
// 5 and 0x20004 keeps 4, which gives columns 8 and 7: an empty window.
TEST_F(FrameWindowTest, EmptyRectanglesSendTheWindowAndNoPixel) {
    const struct {
        uint32_t x1, y1, x2, y2;
        std::vector<std::string> expected;
    } cases[] = {
        {20, 5, 10, 6, expected::FrameWindow("C A6", 23, 13, 5, 6)},
        {10, 6, 20, 5, expected::FrameWindow("C A6", 13, 23, 6, 5)},
        {0xFFFF, 0, 0, 0, expected::FrameWindow("C A6", 0x02, 0x03, 0, 0)},  // (x + 3) mod 256
        {0x10005, 3, 0x20004, 3, expected::FrameWindow("C A6", 8, 7, 3, 3)},  // 16-bit coordinates
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x1);
        recorder::Reset();
        LCD_SendToGfxMemory(buffer.data(), c.x1, c.y1, c.x2, c.y2, 1);
        EXPECT_EQ(Sent(), c.expected);
    }
}

// Ends beyond column 97 or row 66 are cut to them. The window is sent with the cut values, and the
// decoder finds no fault.
TEST_F(FrameWindowTest, RectanglesBeyondThePanelAreClippedToIt) {
    const struct {
        uint32_t x1, y1, x2, y2;
        int cx2, cy2;  // the clipped last column and row
    } cases[] = {
        {90, 60, 98, 66, 97, 66}, {90, 60, 97, 67, 97, 66},
        {0, 0, 0xFFFF, 0xFFFF, 97, 66}, {97, 66, 200, 300, 97, 66},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x2);
        recorder::Reset();
        LCD_SendToGfxMemory(buffer.data(), c.x1, c.y1, c.x2, c.y2, 1);
        const int x1 = int(c.x1), y1 = int(c.y1);
        EXPECT_EQ(Sent(), expected::Join(expected::FrameWindow("C A6", x1 + 3, c.cx2 + 3, y1, c.cy2),
                               Pixels(x1, y1, c.cx2, c.cy2)));
        EXPECT_TRUE(Decoded().Faults.empty());
    }
}

// A first column past 97, a first row past 66, or a null buffer sends nothing, not even the
// window.
TEST_F(FrameWindowTest, NothingIsSentForRectanglesOffThePanelOrWithoutABuffer) {
    LCD_SendToGfxMemory(buffer.data(), 98, 0, 100, 10, 1);
    LCD_SendToGfxMemory(buffer.data(), 0, 67, 10, 70, 1);
    LCD_SendToGfxMemory(buffer.data(), 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 1);
    LCD_SendToGfxMemory(nullptr, 0, 0, 97, 66, 1);
    EXPECT_TRUE(recorder::Accesses().empty());
}

// The rule never faults; it overwrites the buffer at the 201st access, during the transfer. What
// goes out must still be the copy taken before the call.
TEST_F(FrameWindowTest, HostRedrawingDuringTheTransferChangesNothingSent) {
    const auto original = buffer;
    // The port library hands control to the host in the middle of the call, which redraws.
    recorder::SetFaultRule([this](const PortAccess&, std::size_t index) {
        if (index == 200) buffer.fill(0xEE);
        return false;
    });
    LCD_SendToGfxMemory(buffer.data(), 0, 0, 97, 66, 1);
    std::vector<std::string> expected = expected::FrameWindow("C A6", 0x03, 0x64, 0x00, 0x42);
    for (const uint8_t pixel : original) expected.push_back(expected::Data(pixel));
    EXPECT_EQ(Sent(), expected);
}

}  // namespace
