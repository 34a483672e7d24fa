// A session of the real driver core over the recording port, as the bridge tests feed it.
#pragma once
#include <vector>

#include "trace/port_access.hpp"

// The settings with contrast, the first LCD_Init (with the start-up picture, unless not
// `picture`), a full frame and a partial one. With `cleanUp`, LCD_CleanUp at the end.
std::vector<PortAccess> DriverSession(bool cleanUp = false, bool picture = true);
// One full frame of a pattern chosen by `seed`.
std::vector<PortAccess> FullFrame(int seed);
