// The c350panel command line, callable from tests:
//   c350panel TRACE [--out DIR] [--port HEX] [--scale N] [--wave N] [--vcd FILE] [--bytes FILE]
// with at least one of --out, --vcd and --bytes (--wave needs --out). Exit status 0 when
// everything asked for is written (protocol faults are reported in it, not treated as errors),
// 1 when the trace cannot be read, an output cannot be written or the trace has no byte N for
// --wave, 2 for a bad command line.
#pragma once
#include <ostream>
#include <span>
#include <string>

int RunPanelTool(std::span<const std::string> arguments, std::ostream& out, std::ostream& err);
