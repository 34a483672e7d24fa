// The folder of the monitor's traces and of the bridge's log when C350LCD_TRACE names none:
// "c350lcd\traces" in the user's local application data (%LOCALAPPDATA% from Vista on; "Local
// Settings\Application Data" in the user's profile on XP), a place every user can write and find,
// never redirected (as a folder beside a host in Program Files is, to VirtualStore).
#pragma once
#include <string>

// The default folder (UTF-8; its parent, the local application data, made if need be); empty
// when there is none.
std::string DefaultTraceFolder();
