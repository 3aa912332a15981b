// One run of the install utility: the argument's first character selects one
// action, and the result is the run's exit code.
#pragma once

#include <cstdint>

// Runs the action for the first character of the first argument (-1: no
// argument, which shows the usage page). Returns the exit code.
int kvins_run(int16_t first_char);

// Creates WRITE.TST (empty, replacing one of that name) in the current
// directory. Returns 0 when it was created, 1 when the create failed.
int make_write_tst();
