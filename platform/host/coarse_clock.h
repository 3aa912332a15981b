// A cheap clock for deciding when held-back output is due (console_posix.cpp),
// read once for every mark of a long run: one implementation per host kind,
// coarse_clock_linux.cpp and coarse_clock_posix.cpp.
#pragma once

#include <cstdint>

// Milliseconds on a clock that never goes back, from an arbitrary start; it
// may lag the precise clock by a few milliseconds.
int64_t host_coarse_ms();
