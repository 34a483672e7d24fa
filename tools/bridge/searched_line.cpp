#include "tools/bridge/searched_line.hpp"

#include <string_view>

#include "bridge/host/host_thread.hpp"
#include "bridge/protocol.hpp"
#include "tools/bridge/usb_serial_ports.hpp"

namespace {

// An Uno or a Nano resets when its port is opened (DTR): its boot loader runs for about a second
// (optiboot 1.4 s, the older one of many Nano clones about 1 s) and the firmware then says its
// line, which no other device sends. Nothing is written before: a boot loader could take the
// bytes for its commands. A board that did not reset (no DTR wired to its reset) says nothing:
// after the boot loader's time it is sent a hello, which it answers at once.
constexpr double BootSeconds = 2.0, AnswerSeconds = 0.5;
constexpr double SilentRetrySeconds = 30;  // a port that did not answer is tried again after this

// Whether the board's line comes within `seconds`.
bool Hears(SerialLine& line, double seconds) {
    const std::string_view sign = "\x01" C350BRIDGE_LINE_PREFIX " ";
    std::string heard;
    const double end = HostNow() + seconds;
    while (HostNow() < end) {
        uint8_t in[256];
        const int got = line.Read(in, 100);
        if (got < 0) return false;
        heard.append(reinterpret_cast<const char*>(in), static_cast<std::size_t>(got));
        if (heard.find(sign) != std::string::npos) return true;
        if (heard.size() > 4096) heard.erase(0, heard.size() - sign.size());
    }
    return false;
}

bool AnswersHello(SerialLine& line) {
    if (Hears(line, BootSeconds)) return true;
    const uint8_t hello = bridge::OpHello;
    uint8_t frame[bridge::FrameOverhead + 1];
    const unsigned length = bridge::EncodeFrame(0, &hello, 1, frame);
    return line.Write({frame, length}) && Hears(line, AnswerSeconds);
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
    const double now = HostNow();
    for (const SerialPortName& named : ports) {
        const std::string& port = named.Name;
        const auto tried = triedAt_.find(port);
        if (tried != triedAt_.end() && now - tried->second < SilentRetrySeconds) {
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
        triedAt_[port] = HostNow();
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
