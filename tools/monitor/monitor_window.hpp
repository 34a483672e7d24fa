// The monitor's window as other programs find it: the tests, and the demo's picture of it.
#pragma once

inline constexpr char MonitorWindowClass[] = "C350Monitor";
