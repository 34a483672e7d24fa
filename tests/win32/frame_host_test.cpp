// LCD_SendToGfxMemory on the real DLL: the bytes of a rectangle, a host that redraws its
// buffer during the transfer, and rectangles beyond the panel over guarded host memory.
#include <cstring>

#include "tests/expected_sequences.hpp"
#include "tests/win32/host_fixture.hpp"

namespace {

// One byte per pixel for the whole 98 by 67 panel, whose width is also the default row stride.
constexpr std::size_t FrameBytes = 98 * 67;

class FrameHostTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        // The values vary along and across rows, so a pixel taken from a wrong offset is likely to
        // differ: i = 300 gives (3900 + 1) mod 256 = 61.
        for (std::size_t i = 0; i < FrameBytes; ++i) pattern[i] = uint8_t(i * 13 + i / 256);
    }
    // C A6/A7, the window (column offset 3), C 5C, then the pixels of the rectangle.
    std::vector<std::string> Expected(bool flag, int x1, int y1, int x2, int y2, int stride = 98) {
        // The expected window adds the column offset 3 to both x ends, and flag picks C A6 when
        // set or C A7 when clear.
        return expected::Join(expected::FrameWindow(flag ? "C A6" : "C A7", x1 + 3, x2 + 3, y1, y2),
                              expected::Pixels(pattern, x1, y1, x2, y2, stride));
    }
    CallReport Send(const uint8_t* buffer, uint32_t x1, uint32_t y1, uint32_t x2, uint32_t y2, uint32_t flag) {
        return driver->Call("LCD_SendToGfxMemory", {Arg(buffer), x1, y1, x2, y2, flag});
    }
    uint8_t pattern[FrameBytes];
};

TEST_F(FrameHostTest, RectanglesWithinThePanel) {
    // A reversed rectangle still sets its window as given, columns 20+3 and 10+3 or rows 4 and 3
    // unsorted, and sends C 5C but no pixels.
    const struct {
        const char* name;
        uint32_t width, x1, y1, x2, y2, flag;
        std::vector<std::string> expected;
    } cases[] = {
        {"full frame, flag set", 98, 0, 0, 97, 66, 1, Expected(true, 0, 0, 97, 66)},
        {"single pixel, flag clear", 98, 10, 5, 10, 5, 0, Expected(false, 10, 5, 10, 5)},
        {"x2 < x1", 98, 20, 3, 10, 4, 1,
         {"C A6", "C 15", "D 17", "D 0D", "wait 1", "C 75", "D 03", "D 04", "wait 1", "C 5C"}},
        {"y2 < y1", 98, 10, 4, 20, 3, 0,
         {"C A7", "C 15", "D 0D", "D 17", "wait 1", "C 75", "D 04", "D 03", "wait 1", "C 5C"}},
        {"row stride 50", 50, 3, 2, 3, 2, 1, Expected(true, 3, 2, 3, 2, 50)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The width setting is the row stride the driver reads the host buffer with, so it is set
        // again for every case.
        SetIOPropertys({.width = c.width});
        // Mark makes SentSince decode only this call's accesses.
        const std::size_t from = Mark();
        const CallReport report = Send(pattern, c.x1, c.y1, c.x2, c.y2, c.flag);
        EXPECT_FALSE(report.Raised) << DescribeException(report);
        EXPECT_EQ(SentSince(from), c.expected);
    }
}

TEST_F(FrameHostTest, HostRedrawingDuringTheTransferChangesNothingSent) {
    uint8_t buffer[FrameBytes];
    std::memcpy(buffer, pattern, sizeof buffer);
    // After the first pixel byte has gone out, the host draws over its whole buffer.
    Standin::Get().AfterWrite(10 * 17 + 1, [](void* host) { std::memset(host, 0xEE, FrameBytes); }, buffer);
    // The callback fills the buffer with 0xEE partway through; every byte sent must still match
    // the pattern the buffer held when the call began.
    Send(buffer, 0, 0, 97, 66, 1);
    // Confirms that the redraw happened, without which the check below would prove nothing.
    EXPECT_EQ(buffer[0], 0xEE) << "the callback ran during the call";
    EXPECT_EQ(SentSince(0), Expected(true, 0, 0, 97, 66));
}

TEST_F(FrameHostTest, RectanglesBeyondThePanelStayInsideTheHostBuffer) {
    // cx2 and cy2 are the corner after clipping: ends past the panel clip to column 97 and row 66,
    // so 50,0 to 200,10 sends columns 50 to 97; a start beyond the panel sends nothing.
    const struct {
        uint32_t x1, y1, x2, y2;
        int cx2, cy2;  // -1: wholly off the panel, nothing sent
    } cases[] = {
        {0, 0, 0xFFFF, 0xFFFF, 97, 66}, {97, 66, 98, 67, 97, 66}, {50, 0, 200, 10, 97, 10},
        {0, 60, 5, 0x8000, 5, 66},      {98, 0, 98, 0, -1, -1},  {0, 67, 0, 67, -1, -1},
        {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, -1, -1},
    };
    for (const GuardSide side : {GuardSide::After, GuardSide::Before}) {
        // The pattern sits flush against a no-access page on one side or the other, so any read
        // outside the 6566 bytes raises.
        GuardedBuffer host(FrameBytes, side);
        std::memcpy(host.Data(), pattern, FrameBytes);
        // With stride 50, the clipped rectangle still lies within the buffer: 66 × 50 + 97 = 3397.
        for (const uint32_t width : {98u, 50u}) {
            SetIOPropertys({.width = width});
            for (const auto& c : cases) {
                SCOPED_TRACE(std::to_string(c.x1) + "," + std::to_string(c.y1) + " to " + std::to_string(c.x2) +
                             "," + std::to_string(c.y2) + " stride " + std::to_string(width));
                const std::size_t from = Mark();
                const CallReport report = Send(host.Data(), c.x1, c.y1, c.x2, c.y2, 1);
                ASSERT_FALSE(report.Raised) << DescribeException(report);
                const auto sent = SentSince(from);
                if (c.cx2 < 0) {
                    EXPECT_TRUE(sent.empty());
                } else {
                    EXPECT_EQ(sent, Expected(true, int(c.x1), int(c.y1), c.cx2, c.cy2, int(width)));
                }
            }
        }
    }
}

TEST_F(FrameHostTest, NullBufferSendsNothing) {
    const CallReport report = Send(nullptr, 0, 0, 97, 66, 1);
    EXPECT_FALSE(report.Raised) << DescribeException(report);
    // A null buffer sends nothing at all, not even the window commands.
    EXPECT_TRUE(Accesses().empty());
}

}  // namespace
