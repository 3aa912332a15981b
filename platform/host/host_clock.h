// The host's local clock under the DOS and BIOS clock services (dos_clock.cpp),
// one implementation per host: dos_clock_posix.cpp, dos_clock_win.cpp.
#pragma once

#include <cstdint>

// The local time of day: seconds since midnight (0..86399, a leap second
// counted as the 59th) and nanoseconds into that second. Returns false when
// the host cannot tell.
bool host_local_time(uint32_t* seconds_of_day, uint32_t* nanoseconds);
