// What the plugin does for each of LCD Smartie's calls. Every call returns at once: it changes
// what is wanted (drawer.hpp) and wakes the plugin's drawing thread, which takes the panel to
// the newest picture and drops those in between. exports.cpp gives these LCD Smartie's names
// and calling convention. Before a successful Init, and after Done, every call but Init does
// nothing.
#pragma once
#include <cstdint>

namespace smartie {

// Checks the parameters and the size and starts the drawing thread, which powers the panel up
// and draws the grid. Returns the text LCD Smartie shows: the plugin, its version, the port and
// the grid; or, with `ok` false, what is wrong. The text stays valid until the next Init.
const char* Init(int columns, int rows, const char* parameters, bool& ok);
// Finishes the newest picture (LCD Smartie's shutdown message) within a bounded time, leaves the
// display on showing it, stops the thread and, behind the bridge, lets the board take the rest.
void Done();
void SetPosition(int x, int y);
void Write(const char* text);
void CustomChar(int index, const uint8_t* rows);  // 8 rows; null is ignored
void SetBacklight(bool on);
void SetContrast(uint8_t level);
void SetColor(uint8_t red, uint8_t green, uint8_t blue);
void PowerResume();
// Waits until the newest picture is on the wire and nothing is being sent, at most `timeoutMs`:
// true when it is (and when no session runs). For the tests, the demo and the benchmark.
bool Idle(uint32_t timeoutMs);

}  // namespace smartie
