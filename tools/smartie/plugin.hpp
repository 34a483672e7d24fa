// What the plugin does for each of LCD Smartie's calls, portable so that it runs natively over
// the recording port too. exports.cpp gives these LCD Smartie's names and calling convention.
// Before a successful Init, and after Done, every call but Init does nothing.
#pragma once
#include <cstdint>

namespace smartie {

// Checks the parameters and the size, powers the panel up and shows the empty grid. Returns the
// text LCD Smartie shows: the plugin, its version, the port and the grid; or, with `ok` false,
// what is wrong. The text stays valid until the next Init. With bridge= among the parameters,
// `useBridge` is given the port before the first port access.
const char* Init(int columns, int rows, const char* parameters, bool& ok, void (*useBridge)(const char* port));
void Done();
void SetPosition(int x, int y);
void Write(const char* text);
void CustomChar(int index, const uint8_t* rows);  // 8 rows; null is ignored
void SetBacklight(bool on);
void SetContrast(uint8_t level);
void PowerResume();

}  // namespace smartie
