// What a flush sends: the changed areas and when two go in one window, and the cost they are
// weighed by against what the driver really puts on the wire.
#include "tools/cells/changed_areas.hpp"
#include "tools/lcdd/canvas.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "host_interface/entry_points.hpp"
#include "platform/linux/port_linux.hpp"
#include "tests/lcdd/test_support.hpp"

namespace {

using namespace lcdd;
using namespace cells;

struct Area {
    int X1, Y1, X2, Y2;
    friend bool operator==(const Area&, const Area&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Area& a) {
        return out << "(" << a.X1 << "," << a.Y1 << ")-(" << a.X2 << "," << a.Y2 << ")";
    }
};

std::vector<Area> Areas(const std::vector<FrameRect>& rects) {
    std::vector<Area> areas;
    for (const FrameRect& r : rects) areas.push_back({r.X1, r.Y1, r.X2, r.Y2});
    return areas;
}

void Change(FrameBuffer& frame, const Area& a) {
    for (int y = a.Y1; y <= a.Y2; ++y) {
        for (int x = a.X1; x <= a.X2; ++x) frame[static_cast<std::size_t>(y * VisibleWidth + x)] ^= 0xFF;
    }
}

// A cell's 6 x 8 pixels, cells counted from 0.
Area Cell(int column, int row) {
    const int x = GridLeft + column * CellWidth, y = GridTop + row * CellHeight;
    return {x, y, x + CellWidth - 1, y + CellHeight - 1};
}

TEST(ChangedAreas, EachAreaInAWindowOfItsOwnUnlessOneWindowCostsLess) {
    // The heart's pixels that differ between filled and open, and a digit's in the bottom-left cell.
    const Area heart{92, 3, 94, 5}, digit{1, 58, 5, 63};
    struct Case {
        const char* What;
        std::vector<Area> Changed;
        int32_t Delay;
        std::vector<Area> Sent;
    } const cases[] = {
        {"nothing", {}, 0, {}},
        {"one pixel", {{50, 30, 50, 30}}, 0, {{50, 30, 50, 30}}},
        {"the heart and the bottom-left cell", {heart, digit}, 0, {heart, digit}},
        {"a cell and the one below it", {Cell(3, 2), Cell(3, 3)}, 0, {{19, 17, 24, 32}}},
        {"two cells far apart", {Cell(0, 0), Cell(15, 7)}, 0, {Cell(0, 0), Cell(15, 7)}},
        // 92 pixels between them cost less than a window's 8 bytes and 2 ms at delay 0 (about
        // 125 pixels), more than at delay 5 (about 29).
        {"a line's ends at delay 0", {{2, 3, 2, 3}, {95, 3, 95, 3}}, 0, {{2, 3, 95, 3}}},
        {"a line's ends at delay 5", {{2, 3, 2, 3}, {95, 3, 95, 3}}, 5, {{2, 3, 2, 3}, {95, 3, 95, 3}}},
        {"the glass's corners, outside the grid", {{0, 0, 0, 0}, {97, 66, 97, 66}}, 0,
         {{0, 0, 0, 0}, {97, 66, 97, 66}}},
        {"everything", {{0, 0, 97, 66}}, 0, {{0, 0, 97, 66}}},
        {"every other cell", {Cell(0, 0), Cell(2, 0), Cell(4, 0), Cell(1, 1), Cell(3, 1)}, 0, {{1, 1, 30, 16}}},
    };
    for (const Case& c : cases) {
        const FrameBuffer before{};
        FrameBuffer now = before;
        for (const Area& a : c.Changed) Change(now, a);
        EXPECT_EQ(Areas(ChangedAreas(now, before, c.Delay, Grid)), c.Sent) << c.What;
    }
}

// Any pattern: every changed pixel goes out, nothing outside the glass, and never more than the
// one rectangle around all of them would cost.
TEST(ChangedAreas, EveryChangedPixelIsSentAndNeverDearerThanOneRectangleAroundThemAll) {
    std::mt19937 random(19);
    for (int round = 0; round < 300; ++round) {
        const FrameBuffer before{};
        FrameBuffer now = before;
        const int changes = std::uniform_int_distribution(1, 12)(random);
        for (int i = 0; i < changes; ++i) {
            const int x = std::uniform_int_distribution(0, VisibleWidth - 1)(random);
            const int y = std::uniform_int_distribution(0, VisibleHeight - 1)(random);
            const int w = std::uniform_int_distribution(1, 20)(random), h = std::uniform_int_distribution(1, 12)(random);
            Change(now, {x, y, std::min(x + w, VisibleWidth - 1), std::min(y + h, VisibleHeight - 1)});
        }
        const int32_t delay = round % 3;
        const std::vector<FrameRect> sent = ChangedAreas(now, before, delay, Grid);

        FrameBuffer covered{};
        int64_t cost = 0;
        for (const FrameRect& r : sent) {
            ASSERT_TRUE(r.X1 <= r.X2 && r.X2 < VisibleWidth && r.Y1 <= r.Y2 && r.Y2 < VisibleHeight) << round;
            for (int y = r.Y1; y <= r.Y2; ++y) {
                for (int x = r.X1; x <= r.X2; ++x) covered[static_cast<std::size_t>(y * VisibleWidth + x)] = 1;
            }
            cost += SendCost(r, delay);
        }
        Area around{VisibleWidth, VisibleHeight, -1, -1};
        for (int y = 0; y < VisibleHeight; ++y) {
            for (int x = 0; x < VisibleWidth; ++x) {
                const auto at = static_cast<std::size_t>(y * VisibleWidth + x);
                if (now[at] == before[at]) continue;
                ASSERT_EQ(covered[at], 1) << "pixel " << x << "," << y << " left out in round " << round;
                around = {std::min(around.X1, x), std::min(around.Y1, y), std::max(around.X2, x), std::max(around.Y2, y)};
            }
        }
        const FrameRect one{static_cast<uint16_t>(around.X1), static_cast<uint16_t>(around.Y1),
                            static_cast<uint16_t>(around.X2), static_cast<uint16_t>(around.Y2)};
        EXPECT_LE(cost, SendCost(one, delay)) << round;
    }
}

// The cost the areas are weighed by is what LCD_SendToGfxMemory does: port writes, delay reads
// and waits, counted on the system calls of direct port I/O.
TEST(ChangedAreas, SendCostIsTheDriversPortAccessesAndWaits) {
    static const FrameBuffer frame{};
    for (const int32_t delay : {0, 1, 4}) {
        for (const Area& a : {Area{0, 0, 0, 0}, Cell(15, 0), Area{0, 0, 97, 66}}) {
            FakeSystem system;
            ASSERT_EQ(linux_platform::Open({.Mode = linux_platform::PortMode::Ioperm, .PortBase = 0x378,
                                            .DelayReads = delay > 0}),
                      "");
            LCD_SetIOPropertys("378", 0, delay, 0, 0, VisibleWidth, VisibleHeight, 0, 0, 0, 0, 0, 0, 0);
            system.Calls.clear();
            LCD_SendToGfxMemory(frame.data(), static_cast<uint32_t>(a.X1), static_cast<uint32_t>(a.Y1),
                                static_cast<uint32_t>(a.X2), static_cast<uint32_t>(a.Y2), 1);
            linux_platform::Close();
            int64_t writes = 0, reads = 0, waitMs = 0;
            for (const std::string& call : system.Calls) {
                writes += call.starts_with("outb");
                reads += call.starts_with("inb");
                if (call.starts_with("sleep ")) waitMs += std::stoll(call.substr(6));
            }
            const int64_t bytes = WindowBytes + int64_t{a.X2 - a.X1 + 1} * (a.Y2 - a.Y1 + 1);
            EXPECT_EQ(writes, bytes * PortWritesPerByte) << a << " delay " << delay;
            EXPECT_EQ(reads, bytes * DelayReadsPerByte * delay) << a << " delay " << delay;
            EXPECT_EQ(waitMs, WindowWaitMs) << a;
            const FrameRect rect{static_cast<uint16_t>(a.X1), static_cast<uint16_t>(a.Y1), static_cast<uint16_t>(a.X2),
                                 static_cast<uint16_t>(a.Y2)};
            EXPECT_EQ(SendCost(rect, delay), writes + reads + waitMs * AccessesPerMs) << a << " delay " << delay;
        }
    }
}

}  // namespace
