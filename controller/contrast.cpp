#include "controller/controller.hpp"
#include "link/link.hpp"

void SendContrast(bool enabled, uint8_t level) {
    SendCommandByte(0x81);
    // The controller takes six bits of contrast; 0x05 is the fixed second parameter.
    SendDataByte(enabled ? static_cast<uint8_t>(level >> 2) : 0x00);
    SendDataByte(enabled ? 0x05 : 0x00);
}
