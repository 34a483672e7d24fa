// The LCDd module's Device= on a tty: the USB-serial bridge's host side (bridge/host/bridge.hpp)
// as the platform's AccessSink. It reads the driver's accesses as the panel would and sends what
// it finds to the board at Speed= baud, the panel clocked at Clock=; it takes the tty for itself,
// raw, and opens it again when the board comes back after an unplug. Made by the module before
// the platform is opened, and ended after it is closed.
#pragma once
#include <cstdint>
#include <string>

#include "bridge/host/bridge.hpp"
#include "bridge/host/serial_posix.hpp"
#include "bridge/protocol.hpp"
#include "platform/linux/port_linux.hpp"

namespace lcdd {

// The bridge's keys: Speed=, Clock= and Log=.
struct BridgeSettings {
    uint32_t Speed = bridge::DefaultBaud;  // the serial line's baud
    uint8_t ClockMHz = bridge::DefaultPanelClockMHz;  // the panel's clock, asked of the board
    std::string Log;  // a small log of what happened on the line; empty: none
};

// What has changed on the line since the last look, as its state line
// ("/dev/ttyUSB0 at 2000000 baud: no board (cannot open: ...)"), each once: in Gone, the board
// not there at the first look, gone since, or still not reachable for a reason not yet given
// (the device missing, then refused to this user, ...); in Back, the board answering again.
// Both empty when nothing changed.
struct BridgeNews {
    std::string Gone;
    std::string Back;
};

class BridgeLink final : public linux_platform::AccessSink {
public:
    // No board is no error: the bridge feeds its model and keeps looking for the board.
    BridgeLink(const std::string& device, uint32_t portBase, const BridgeSettings& settings);
    // The board gets what the driver sent last first, for a bounded time.
    ~BridgeLink() override = default;
    BridgeLink(const BridgeLink&) = delete;
    BridgeLink& operator=(const BridgeLink&) = delete;

    void Access(const PortAccess& access, double seconds) override { bridge_.Access(access, seconds); }
    BridgeNews TakeNews();

private:
    PosixSerialLine line_;  // before the bridge, which writes to it until it ends
    Bridge bridge_;
    bool connected_ = false;
    std::string problemSaid_;  // the reason last given while the board is not there
};

}  // namespace lcdd
