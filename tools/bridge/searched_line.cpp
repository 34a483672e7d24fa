#include "tools/bridge/searched_line.hpp"

#include <string_view>

#include "bridge/protocol.hpp"
#include "tools/bridge/usb_serial_ports.hpp"

namespace {

// An Uno or Nano resets when its port is opened (DTR) and its bootloader waits about a second
// before the firmware starts and announces itself: the hello is sent again after that.
constexpr DWORD AnswerWaitMs = 2500, HelloAgainMs = 1200;
constexpr DWORD SilentRetryMs = 30000;  // a port that did not answer is tried again after this

bool AnswersHello(SerialLine& line) {
    const uint8_t hello = bridge::OpHello;
    uint8_t frame[bridge::FrameOverhead + 1];
    const unsigned length = bridge::EncodeFrame(0, &hello, 1, frame);
    const std::string_view sign = "\x01" C350BRIDGE_LINE_PREFIX " ";
    std::string heard;
    const DWORD start = GetTickCount();
    bool again = true;
    if (!line.Write({frame, length})) return false;
    for (DWORD waited = 0; waited < AnswerWaitMs; waited = GetTickCount() - start) {
        if (again && waited >= HelloAgainMs) {
            again = false;
            if (!line.Write({frame, length})) return false;
        }
        uint8_t in[256];
        const int got = line.Read(in, 100);
        if (got < 0) return false;
        heard.append(reinterpret_cast<const char*>(in), static_cast<std::size_t>(got));
        if (heard.find(sign) != std::string::npos) return true;
        if (heard.size() > 4096) heard.erase(0, heard.size() - sign.size());
    }
    return false;
}

}  // namespace

bool SearchedLine::Open(const std::string&, uint32_t baud, std::string& error) {
    Close();
    const std::vector<SerialPortName> ports = UsbSerialPorts();
    if (ports.empty()) {
        error = "no board found: no USB serial port is present";
        return false;
    }
    std::string silent, unopened;
    const DWORD now = GetTickCount();
    for (const SerialPortName& named : ports) {
        const std::string& port = named.Name;
        const auto tried = triedAt_.find(port);
        if (tried != triedAt_.end() && now - tried->second < SilentRetryMs) {
            silent += (silent.empty() ? "" : ", ") + port;
            continue;
        }
        std::string why;
        if (!line_.Open(port, baud, why)) {
            unopened += (unopened.empty() ? "" : "; ") + why;
            continue;
        }
        if (AnswersHello(line_)) {
            triedAt_.erase(port);
            EnterCriticalSection(&lock_);
            found_ = port;
            LeaveCriticalSection(&lock_);
            return true;
        }
        line_.Close();
        triedAt_[port] = GetTickCount();
        silent += (silent.empty() ? "" : ", ") + port;
    }
    error = "no board found among the USB serial ports";
    if (!silent.empty()) error += ": " + silent + " did not answer the hello";
    if (!unopened.empty()) error += (silent.empty() ? ": " : "; ") + unopened;
    return false;
}

std::string SearchedLine::Found() const {
    EnterCriticalSection(&lock_);
    std::string found = found_;
    LeaveCriticalSection(&lock_);
    return found;
}
