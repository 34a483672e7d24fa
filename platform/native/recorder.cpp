#include "platform/native/recorder.hpp"

#include "platform/platform.hpp"

namespace {

std::vector<PortAccess> accesses;
std::vector<std::string> errors;
recorder::FaultRule faultRule;

// What the native port library throws where the real one raises a structured exception.
struct PortFault {};

void Record(PortAccess access) {
    accesses.push_back(access);
    if (faultRule && faultRule(access, accesses.size() - 1)) {
        accesses.back().Flags |= AccessFaulted;
        throw PortFault{};
    }
}

}  // namespace

namespace recorder {
void Reset() {
    accesses.clear();
    errors.clear();
    faultRule = nullptr;
}
void SetFaultRule(FaultRule rule) { faultRule = std::move(rule); }
const std::vector<PortAccess>& Accesses() { return accesses; }
const std::vector<std::string>& RaisedErrors() { return errors; }
}  // namespace recorder

namespace platform {

void WritePort(uint32_t port, uint8_t value) { Record({AccessKind::Write, value, 0, port}); }
void ReadPort(uint32_t port) { Record({AccessKind::Read, 0, 0, port}); }
void Wait(uint32_t milliseconds) { accesses.push_back({AccessKind::Wait, 0, 0, milliseconds}); }
void RaiseError(const char* message) { errors.emplace_back(message); }

// The same contract as the DLL's structured-exception guard, with a C++ exception standing in.
void RunBitsGuarded(BitShifter shift, uint32_t value) {
    int32_t cursor = 7;
    for (;;) {
        try {
            shift(value, &cursor);
            return;
        } catch (const PortFault&) {
            if (--cursor < 0) return;
        }
    }
}

}  // namespace platform
