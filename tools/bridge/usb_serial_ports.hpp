// The serial ports of USB devices present now, as Windows lists them (SetupAPI, the Ports class,
// from XP on): a CH340 or CP210x shows as enumerated by "USB", an FT232R on FTDI's own driver
// by "FTDIBUS". Ports on the motherboard, Bluetooth, modems and virtual ports are left out, so
// that the search for the board never writes to them.
#pragma once
#include <vector>

#include "tools/bridge/bridge_settings.hpp"

// Their names ("COM5") and descriptions (the Device Manager's: "USB-SERIAL CH340 (COM5)"), in
// the order Windows lists them. Listing opens no port.
std::vector<SerialPortName> UsbSerialPorts();
