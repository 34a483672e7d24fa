// Serial byte transmission over the parallel port: every byte that reaches the controller
// passes through SendCommandByte or SendDataByte.
#pragma once
#include <cstdint>

struct LinkSettings {
    uint32_t PortBase;  // the data register; the control register beside it (parallel_port.hpp)
    int32_t IoDelay;    // delay reads after every control write; <= 0 means none
    uint8_t LineBits;   // 0xF0 or 0x00: the four upper data lines, merged into every framing
};

void SendCommandByte(uint8_t value);
void SendDataByte(uint8_t value);

// One plain register write: no framing, no delay reads. Used by the power sequences.
void WriteDataRegister(uint8_t value);
void WriteControlRegister(uint8_t value);

// IoDelay reads of the delay port, whose value is thrown away: they only take time.
void DelayReads();

void SetPortBase(uint32_t portBase);
void SetIoDelay(int32_t ioDelay);
void SetLineBits(uint8_t lineBits);
LinkSettings CurrentLinkSettings();
