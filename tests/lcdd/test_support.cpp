#include "tests/lcdd/test_support.hpp"

#include <sys/ioctl.h>

#include <linux/ppdev.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/linux/system_calls.hpp"

FakeLcdd* FakeLcdd::current = nullptr;
FakeSystem* FakeSystem::current = nullptr;

// LCDd's log, which the module calls by name.
extern "C" void report(int level, const char* format, ...) {
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    if (FakeLcdd::current != nullptr) FakeLcdd::current->reports.push_back({level, text});
}

FakeLcdd::FakeLcdd(std::map<std::string, std::string> sectionKeys) : keys(std::move(sectionKeys)) {
    current = this;
    static char name[] = "c350lcd";
    record.name = name;
    record.store_private_ptr = [](LcddDriver* drv, void* data) {
        drv->private_data = data;
        return 0;
    };
    record.config_get_string = [](const char* section, const char* key, int, const char* fallback) {
        const char* value = Get(section, key);
        return value != nullptr ? value : fallback;
    };
    // As LCDd answers: the default for a value it cannot read whole.
    record.config_get_int = [](const char* section, const char* key, int, long fallback) {
        const char* value = Get(section, key);
        char* end = nullptr;
        const long number = value != nullptr ? std::strtol(value, &end, 0) : 0;
        return value != nullptr && *value != '\0' && *end == '\0' ? number : fallback;
    };
    record.config_get_bool = [](const char* section, const char* key, int, short fallback) -> short {
        const std::string value = Get(section, key) != nullptr ? Get(section, key) : "";
        if (value == "yes" || value == "1" || value == "true" || value == "on") return 1;
        if (value == "no" || value == "0" || value == "false" || value == "off") return 0;
        return fallback;
    };
}

FakeLcdd::~FakeLcdd() { current = nullptr; }

const char* FakeLcdd::Get(const char* section, const char* key) {
    if (current == nullptr || std::string(section) != "c350lcd") return nullptr;
    const auto found = current->keys.find(key);
    return found != current->keys.end() ? found->second.c_str() : nullptr;
}

std::string FakeLcdd::Errors() const {
    std::string text;
    for (const Report& r : reports) {
        if (r.Level == RptError) text += r.Text + "\n";
    }
    return text;
}

namespace {

std::string Hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, digits == 2 ? "%02X" : "0x%X", value);
    return text;
}

}  // namespace

FakeSystem::FakeSystem() {
    current = this;
    linux_platform::Sys = {
        [](const char* path, int) {
            current->Calls.push_back(std::string("open ") + path);
            if (current->OpenError == 0) return 7;
            errno = current->OpenError;
            return -1;
        },
        [](int) {
            current->Calls.push_back("close");
            return 0;
        },
        [](int, unsigned long request, void* argument) {
            const auto* value = static_cast<const unsigned char*>(argument);
            switch (request) {
                case PPCLAIM:
                    current->Calls.push_back("PPCLAIM");
                    if (current->ClaimError == 0) return 0;
                    errno = current->ClaimError;
                    return -1;
                case PPRELEASE: current->Calls.push_back("PPRELEASE"); return 0;
                case PPWDATA: current->PortWritten("PPWDATA " + Hex(*value, 2)); return 0;
                case PPWCONTROL: current->PortWritten("PPWCONTROL " + Hex(*value, 2)); return 0;
                case PPRSTATUS: current->Calls.push_back("PPRSTATUS"); return 0;
                default: current->Calls.push_back("ioctl " + Hex(static_cast<unsigned>(request), 0)); return 0;
            }
        },
        [](unsigned long from, unsigned long count, int on) {
            current->Calls.push_back("ioperm " + Hex(static_cast<unsigned>(from), 0) + " " + std::to_string(count) +
                                     " " + std::to_string(on));
            if (on == 0 || current->IopermError == 0) return 0;
            errno = current->IopermError;
            return -1;
        },
        [](uint8_t value, uint16_t port) { current->PortWritten("outb " + Hex(port, 0) + " " + Hex(value, 2)); },
        [](uint16_t port) { current->Calls.push_back("inb " + Hex(port, 0)); },
        [](uint32_t milliseconds) { current->Calls.push_back("sleep " + std::to_string(milliseconds)); },
        [] { return current->Clock += 1000; },  // a microsecond from one reading to the next
    };
}

FakeSystem::~FakeSystem() {
    linux_platform::Sys = linux_platform::RealSystemCalls;
    current = nullptr;
}

void FakeSystem::PortWritten(std::string call) {
    Calls.push_back(std::move(call));
    if (AfterPortWrite) AfterPortWrite();
}

std::vector<std::string> FakeSystem::PortTraffic() const {
    std::vector<std::string> traffic;
    for (const std::string& call : Calls) {
        if (call.starts_with("PPW") || call == "PPRSTATUS" || call.starts_with("outb") || call.starts_with("inb")) {
            traffic.push_back(call);
        }
    }
    return traffic;
}
