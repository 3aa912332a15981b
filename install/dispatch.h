// One run of the install utility: the argument's first character selects one
// action, and the result is the run's exit code.
#pragma once

#include <cstdint>

// Runs the action for the first character of the first argument (-1: no
// argument, which shows the usage page). Returns the exit code.
int kvins_run(int16_t first_char);

// Creates WRITE.TST anew and empty in the current directory, in place of a
// file of that name; a link or anything else under the name is left as it
// is. Returns 0 when it was created, 1 when the create failed.
int make_write_tst();
