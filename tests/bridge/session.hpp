// A session of the real driver core over the recording port, as the bridge tests feed it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "trace/port_access.hpp"

class Bridge;

// The settings with contrast, the first LCD_Init (with the start-up picture, unless not
// `picture`), a full frame and a partial one. With `cleanUp`, LCD_CleanUp at the end.
std::vector<PortAccess> DriverSession(bool cleanUp = false, bool picture = true);
// One full frame of a pattern chosen by `seed`.
std::vector<PortAccess> FullFrame(int seed);

// Hands `accesses` (those from `begin` to before `end`) to `bridge` as the driver makes them,
// 1 us apart, each wait taking its time on `clock`. Without `seeWaits` the waits are not passed
// on, as on Windows, where Sleep is not the port library's: only the gap they leave tells.
void Feed(Bridge& bridge, const std::vector<PortAccess>& accesses, double& clock, bool seeWaits = true,
          std::size_t begin = 0, std::size_t end = SIZE_MAX);
