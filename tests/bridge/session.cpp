/*
 * Runs the real driver entry points over the recording port and returns what was recorded, and
 * Feed replays such a recording into a Bridge on a simulated clock. Each session starts with
 * recorder::Reset, so its result holds only its own accesses.
 */
#include "tests/bridge/session.hpp"

#include <algorithm>
#include <array>

#include "bridge/host/bridge.hpp"
#include "controller/controller.hpp"
#include "controller/panel_geometry.hpp"
#include "host_interface/driver_settings.hpp"
#include "host_interface/entry_points.hpp"
#include "link/link.hpp"
#include "platform/native/recorder.hpp"

namespace {

std::array<uint8_t, FrameBufferSize> Pattern(int seed) {
    std::array<uint8_t, FrameBufferSize> buffer{};
    // Varies with position, with a step every 98 bytes and with the seed, so different seeds give
    // different frames.
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<uint8_t>(i * 7 + i / 98 + seed * 31);
    return buffer;
}

}  // namespace

std::vector<PortAccess> DriverSession(bool cleanUp, bool picture) {
    recorder::Reset();
    SetPortBase(0x378);
    SetIoDelay(0);
    SetLineBits(0);
    PicturePending = picture;
    LCD_SetIOPropertys("378", 0, 0, 0, 0, 98, 67, 0, 0, 1, 0x80, 0, 0, 0);
    LCD_Init();
    const auto first = Pattern(1);
    // 0,0 to 97,66 covers the whole 98 by 67 panel set just above.
    LCD_SendToGfxMemory(first.data(), 0, 0, 97, 66, 1);
    const auto second = Pattern(2);
    LCD_SendToGfxMemory(second.data(), 10, 5, 40, 30, 0);
    if (cleanUp) LCD_CleanUp();
    return recorder::Accesses();
}

std::vector<PortAccess> FullFrame(int seed) {
    recorder::Reset();
    const auto buffer = Pattern(seed);
    LCD_SendToGfxMemory(buffer.data(), 0, 0, 97, 66, seed & 1);
    return recorder::Accesses();
}

void Feed(Bridge& bridge, const std::vector<PortAccess>& accesses, double& clock, bool seeWaits, std::size_t begin,
          std::size_t end) {
    for (std::size_t i = begin; i < std::min(end, accesses.size()); ++i) {
        const PortAccess& access = accesses[i];
        const bool wait = access.Kind == AccessKind::Wait;
        if (!wait || seeWaits) bridge.Access(access, clock);
        // A wait holds milliseconds in Port, so 3 ms moves the clock 0.003; an unseen wait still
        // moves it, leaving only the gap.
        clock += wait ? access.Port / 1000.0 : 1e-6;
    }
}
