// The serial line when no port is named (C350LCD_BRIDGE unset): each Open looks for the board
// among the USB serial ports (usb_serial_ports.hpp) and keeps the first that says the board's
// line, which no other device sends: after the reset the opening makes, or in answer to a hello
// sent only once the boot loader's time has passed with nothing said. It runs where the bridge opens its line,
// on the bridge's own thread, so the host never waits for the search; after an unplug the next
// Open searches again, and finds the board under whatever name it has come back with.
// A port that did not answer is left alone for a while, so that another USB serial device is
// not written to at every try.
#pragma once
#include <map>

#include "tools/bridge/win32_serial_line.hpp"

class SearchedLine final : public SerialLine {
public:
    SearchedLine() { InitializeCriticalSection(&lock_); }
    ~SearchedLine() override { DeleteCriticalSection(&lock_); }
    SearchedLine(const SearchedLine&) = delete;
    SearchedLine& operator=(const SearchedLine&) = delete;

    bool Open(const std::string& device, uint32_t baud, std::string& error) override;
    void Close() override { line_.Close(); }
    bool Write(std::span<const uint8_t> bytes) override { return line_.Write(bytes); }
    int Read(std::span<uint8_t> into, int timeoutMs) override { return line_.Read(into, timeoutMs); }

    // The port the board was last found on ("COM7"); empty before it was found.
    std::string Found() const;

private:
    Win32SerialLine line_;
    mutable CRITICAL_SECTION lock_;  // found_ is read for the state line on the host's thread
    std::string found_;
    std::map<std::string, double> triedAt_;  // ports that did not answer: HostNow of the try
};
