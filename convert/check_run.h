// kv2zv --check: the pages and answers of a conversion, then in place of the
// conversion a report of what it would do, writing nothing anywhere.
#pragma once

// Whether the arguments ask for the check ("--check" among them).
bool check_asked(int argc, const char* const* argv);

// The whole check run. Returns the exit status: 0 when a conversion would
// complete (or the user ended at a page), 1 when it would not.
int run_check();
