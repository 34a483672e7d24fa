// The frame window transfer: set the controller's window to the rectangle, stream its pixels.
#include <cstring>

#include "controller/controller.hpp"
#include "link/link.hpp"
#include "platform/platform.hpp"

namespace {

constexpr uint16_t LastColumn = VisibleWidth - 1;
constexpr uint16_t LastRow = VisibleHeight - 1;

}  // namespace

void SendFrameWindow(const uint8_t* frameBuffer, uint32_t panelWidth, FrameRect rect,
                     bool normalDisplay) {
    if (frameBuffer == nullptr) return;

    // The host may redraw its buffer while the bytes go out; this call sends what it saw first.
    uint8_t snapshot[FrameBufferSize];
    std::memcpy(snapshot, frameBuffer, sizeof snapshot);

    const bool empty = rect.X2 < rect.X1 || rect.Y2 < rect.Y1;
    if (!empty) {
        // Clipped before anything is sent, so the window and the pixels streamed agree and no
        // index leaves the buffer (66 * 98 + 97 = 6565 for any row stride up to 98).
        if (rect.X1 > LastColumn || rect.Y1 > LastRow) return;
        if (rect.X2 > LastColumn) rect.X2 = LastColumn;
        if (rect.Y2 > LastRow) rect.Y2 = LastRow;
    }

    SendCommandByte(normalDisplay ? 0xA6 : 0xA7);
    SendCommandByte(0x15);  // column window; the first visible column is controller column 3
    SendDataByte(static_cast<uint8_t>(rect.X1 + FirstVisibleColumn));
    SendDataByte(static_cast<uint8_t>(rect.X2 + FirstVisibleColumn));
    platform::Wait(FrameWindowWaitMs);
    SendCommandByte(0x75);  // row window
    SendDataByte(static_cast<uint8_t>(rect.Y1));
    SendDataByte(static_cast<uint8_t>(rect.Y2));
    platform::Wait(FrameWindowWaitMs);
    SendCommandByte(0x5C);  // memory write: the address runs through the window row by row
    if (empty) return;

    for (uint32_t y = rect.Y1; y <= rect.Y2; ++y) {
        const uint8_t* row = snapshot + y * panelWidth;
        for (uint32_t x = rect.X1; x <= rect.X2; ++x) SendDataByte(row[x]);
    }
}
