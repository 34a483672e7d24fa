// Intel HEX, as avr-objcopy writes it and avrdude and the Arduino bootloaders read it: the bytes
// it puts in flash, by address. simavr's own reader stops at a start-address record (type 03),
// which Debian's optiboot carries.
#pragma once

#include <cstdint>
#include <map>
#include <string>

struct IntelHex {
    std::map<uint32_t, uint8_t> Bytes;  // address → byte
    std::string Error;                  // empty when the whole file was read
};

IntelHex ReadIntelHex(const std::string& path);
