#include "tools/lcdd/bridge_link.hpp"

namespace lcdd {

BridgeLink::BridgeLink(const std::string& device, uint32_t portBase, const BridgeSettings& settings)
    : bridge_(line_, BridgeOptions{.Device = device,
                                   .Baud = settings.Speed,
                                   .PortBase = portBase,
                                   .LogPath = settings.Log,
                                   .ClockMHz = settings.ClockMHz,
                                   .WaitsFromGaps = false}) {}

BridgeNews BridgeLink::TakeNews() {
    const BridgeState state = bridge_.State();
    BridgeNews news;
    if (state.Connected) {
        if (!connected_) news.Back = StateLine(state);
        problemSaid_.clear();
    } else if (connected_ || state.Problem != problemSaid_) {
        // Each reason of its own: after an unplug the device is first missing, then perhaps
        // there but refused to LCDd's user, and only the second says what to do.
        news.Gone = StateLine(state);
        problemSaid_ = state.Problem;
    }
    connected_ = state.Connected;
    return news;
}

}  // namespace lcdd
