// What the times between port accesses mean, for the monitor's window and the virtual panel's
// summary alike.
#pragma once

// A time between two port accesses this long or longer is a pause, not an access's time: the
// driver's waits are whole milliseconds (a wait after each window, two seconds for the start-up
// picture), and so is the host's time between two calls, while a port access takes about a
// microsecond. Pauses are counted apart, so that an access's minimum, median and maximum say
// what the port and the machine did.
constexpr double PauseSeconds = 1e-3;
