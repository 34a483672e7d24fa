// The monitor's window as other programs find it: the tests, and the demo's picture of it. Its
// status lines are static text controls, top to bottom from MonitorFirstLineId, so that they
// can be read back as text (GetDlgItemTextW).
#pragma once

inline constexpr char MonitorWindowClass[] = "C350Monitor";
inline constexpr int MonitorFirstLineId = 100;
