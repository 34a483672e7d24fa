// The native platform: every port access, wait and raised error is recorded for inspection,
// and a rule can make chosen accesses fault, as a port library without its kernel driver does.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "trace/port_access.hpp"

namespace recorder {

// Decides, for the access about to be made (already recorded at `index`), whether it faults.
using FaultRule = std::function<bool(const PortAccess& access, std::size_t index)>;

void Reset();  // forgets accesses and errors, and removes the fault rule
void SetFaultRule(FaultRule rule);
const std::vector<PortAccess>& Accesses();
const std::vector<std::string>& RaisedErrors();

}  // namespace recorder
