// The serial line when no port is named (C350LCD_BRIDGE unset): it opens nothing, ever. Opening
// a port raises DTR, which resets the Arduino-class device behind it (a 3D printer's, a CNC's),
// so the board's port must be named, or the search asked for (auto). Each try to open only lists
// the USB serial ports present (SetupAPI, opening none), so that the state line and the log say
// which there are and how to name the board's.
#pragma once
#include "bridge/host/serial_line.hpp"
#include "tools/bridge/bridge_settings.hpp"
#include "tools/bridge/usb_serial_ports.hpp"

class UnnamedLine final : public SerialLine {
public:
    bool Open(const std::string&, uint32_t, std::string& error) override {
        error = NoPortNamed(UsbSerialPorts());
        return false;
    }
    void Close() override {}
    bool Write(std::span<const uint8_t>) override { return false; }
    int Read(std::span<uint8_t>, int) override { return -1; }
};
