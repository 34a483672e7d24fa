// For the module's unit tests: a stand-in for LCDd (its driver record, configuration and
// report log) and for the system calls (every call written down, errors injected on demand).
// Nothing here touches a real port.
#pragma once
#include <cerrno>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tools/lcdd/lcdd_driver.hpp"

struct Report {
    int Level;
    std::string Text;
};

class FakeLcdd {
public:
    explicit FakeLcdd(std::map<std::string, std::string> keys);  // the module's section
    ~FakeLcdd();
    LcddDriver* Driver() { return &record; }
    const std::vector<Report>& Reports() const { return reports; }
    std::string Errors() const;  // every level-1 report, one a line

private:
    static FakeLcdd* current;
    static const char* Get(const char* section, const char* key);
    friend void report(int, const char*, ...);
    std::map<std::string, std::string> keys;
    std::vector<Report> reports;
    LcddDriver record{};
};

// Replaces the platform's system calls while it lives. Calls are written as
// "open /dev/parport0", "PPCLAIM", "PPWDATA 0E", "PPWCONTROL 02", "PPRSTATUS", "PPRELEASE",
// "close", "ioperm 0x378 3 1", "outb 0x37A 02", "inb 0x220", "sleep 2000".
class FakeSystem {
public:
    FakeSystem();
    ~FakeSystem();
    std::vector<std::string> Calls;
    int OpenError = 0;   // errno for open(), 0 to succeed
    int ClaimError = 0;  // errno for PPCLAIM
    int IopermError = 0;
    uint64_t Clock = 0;  // nanoseconds: each reading of the clock moves it on by 1000
    std::function<void()> AfterPortWrite;  // called after each write to a port register, if set
    std::vector<std::string> PortTraffic() const;  // the calls that reach the port registers

private:
    void PortWritten(std::string call);
    static FakeSystem* current;
};
