// The panel's glass, as the driver and every tool around it know it: 98 x 67 pixels, and the
// controller's memory column where the glass begins (its first three columns are not shown).
#pragma once

inline constexpr int VisibleWidth = 98;
inline constexpr int VisibleHeight = 67;
inline constexpr int FrameBufferSize = VisibleWidth * VisibleHeight;  // the host's buffer: 6566 bytes
inline constexpr int FirstVisibleColumn = 3;
