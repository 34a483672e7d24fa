// What a flush sends: the areas of the picture that changed, each as a rectangle of its own for
// LCD_SendToGfxMemory, unless one rectangle around two of them costs less on the wire.
#pragma once
#include <cstdint>
#include <vector>

#include "controller/controller.hpp"
#include "tools/cells/cell_grid.hpp"

namespace cells {

// What LCD_SendToGfxMemory puts on the wire: the frame window (controller.hpp says what it is),
// then a byte per pixel.
constexpr int64_t WindowBytes = FrameWindowBytes;
constexpr int64_t WindowWaitMs = int64_t{FrameWindowWaits} * FrameWindowWaitMs;
// Each byte is 17 port writes (the data register and 16 clock edges), and every delay count
// adds a delay read after each of the 16.
constexpr int64_t PortWritesPerByte = 17;
constexpr int64_t DelayReadsPerByte = 16;
// The waits weigh as the port accesses that fit in them at 1 us each: the link time the guide
// and the virtual panel give. A window thus costs about as much as 125 pixels at delay 0.
constexpr int64_t AccessesPerMs = 1000;

int64_t AccessesPerByte(int32_t delay);
// Port accesses, and the waits counted as above, of sending `area` in a window of its own.
int64_t SendCost(const FrameRect& area, int32_t delay);

// The areas where `now` differs from `before`, top to bottom: the changed pixels of each of the
// grid's cells (and of the glass's edges around the grid), merged wherever one window costs
// less than two. Empty when nothing changed; every changed pixel is in an area.
std::vector<FrameRect> ChangedAreas(const FrameBuffer& now, const FrameBuffer& before, int32_t delay,
                                    const CellGrid& grid);

}  // namespace cells
