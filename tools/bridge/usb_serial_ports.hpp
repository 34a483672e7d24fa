// The serial ports of USB devices present now, as Windows lists them (SetupAPI, the Ports class,
// from XP on): a CH340 or CP210x shows as enumerated by "USB", an FT232R on FTDI's own driver
// by "FTDIBUS". Ports on the motherboard, Bluetooth, modems and virtual ports are left out, so
// that the search for the board never writes to them.
#pragma once
#include <string>
#include <vector>

struct UsbSerialPort {
    std::string Name;        // "COM5"
    std::string HardwareId;  // "USB\VID_1A86&PID_7523&REV_0264", for the log
};

std::vector<UsbSerialPort> UsbSerialPorts();
