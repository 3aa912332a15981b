// A Kestrova directory and a Zelvanter installation for whole conversion runs
// of kv2zv, and the run itself: keys and answers from a pipe, the Kestrova
// directory as drive A:, the Zelvanter one as drive B:.
#pragma once

#include <string>
#include <vector>

#include "tests/faults/fault_run.h"

namespace ft {

// Writes `base`/kv (KVUIFIL.DAT, and KVACTFIL with `accounts` records made
// through the engine, some of which the skip rule drops and some of which
// the adjustment changes or makes equal) and `base`/zv (a former ZVUIFIL.DAT
// and a former ZVACTFIL of a few records). `seed` varies the contents.
// Returns false when a file could not be made.
bool make_conversion_fixture(const std::string& base, int accounts, unsigned seed);

// The keys of a full run: both pages, A:, B:, Enter at the ready page.
extern const char* const FULL_RUN_KEYS;
// The same, ended with Esc at the ready page.
extern const char* const ESC_AT_READY_KEYS;

// Runs kv2zv on `base`/kv and `base`/zv with `keys` and extra environment.
ProcResult run_kv2zv(const std::string& base, const std::string& keys, std::vector<std::string> env = {},
                     const std::function<bool(const std::string&)>& kill_when = {});

// True when the output holds an error line.
bool has_error_line(const ProcResult& r);

}  // namespace ft
